#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/core/call_texts.hpp"
#include "framework/core/platform.hpp"

class QWebEnginePage;
class QWebEngineLoadingInfo;

namespace qor::fw::qt {

// The native end of one window's page channel. The page API script reaches it as the channel
// object "__qor_bridge"; every call carries the token of the document that sent it.
//
// The channel's messages carry no origin and its objects outlive navigations, so each document is
// bound to an epoch of its own: a random token and the main-frame URL as the web view knows it.
// A document's channel reads the token when it connects, which the page API does as the document
// is created, so every new document, of the same origin or not, begins a new epoch; a change of
// the URL's origin and each navigation the program starts itself begin one too. Calls with any
// other token are dropped unanswered, a call is judged by its epoch's origin, and answers and
// events go out only while their epoch is current.
//
// Nothing tells the bridge when a navigation commits its document, only when a main-frame load
// starts and ends. So from a load's start until a document connects or shortly after the load
// ends, answers and events are held: a new document connecting drops them (they were the old
// document's), a load that ends with no new document (a download, a refused or stopped navigation,
// a move within the document) sends them.
// While a navigation started by the program is pending, the web view already reports the new URL
// while the old document still runs, so no token is handed out until that navigation ends.
class PageBridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString token READ token CONSTANT)

 public:
  static constexpr const char* kChannelName = "__qor_bridge";

  PageBridge(std::string label, QWebEnginePage* page, PlatformHost& host, QObject* parent);

  // Read by the channel when a document connects: begins that document's epoch and hands it its
  // token (empty while the program's own navigation is pending; the page asks again).
  QString token();

  // Answers and events held at most while a navigation is pending; past it they are dropped.
  static constexpr std::size_t kMaxHeldDeliveries = 4096;
  // How long after a load ends held answers wait for a new document before going to the old one.
  static constexpr int kHeldGraceMs = 500;

  // A message of megabytes costs the web engine several fresh copies of it, and past 64 KiB a
  // message takes its slow path; so large arguments, answers and events travel as parts of their
  // text of at most this many UTF-16 units each (an ASCII part well under 64 KiB), none ending
  // inside a surrogate pair.
  static constexpr qsizetype kPartChars = 30000;

  // Answers [ok, value] ([ok, text, true] for a record written as JSON text) when the command
  // answered at once, else [] (the answer follows as the
  // signal `answered`, or never when the call was dropped).
  Q_INVOKABLE QJsonArray call(const QString& token, const QString& call_id, const QString& command,
                              const QJsonValue& args);
  // A large text of a call's arguments is sent apart before its call, part by part; the call
  // names it among `names` and leaves it out of `args`. Answers as `call` does.
  Q_INVOKABLE void textPart(const QString& token, const QString& call_id, const QString& name,
                            const QString& part);
  Q_INVOKABLE QJsonArray callWithTexts(const QString& token, const QString& call_id,
                                       const QString& command, const QJsonValue& args,
                                       const QJsonArray& names);

  // The program navigates the page itself (window creation, a navigate operation).
  void expect_navigation();

  // Delivers a framework event when the current document listens for it.
  void deliver_event(const std::string& name, const QString& payload_json);

  const CallerOrigin& current_origin() const { return current_.origin; }

 signals:
  // The value travels as the only item of an array: the channel cannot carry a bare JSON value.
  void answered(const QString& callId, bool ok, const QJsonArray& value);
  // The payload travels as the JSON text it was emitted as, so records keep their field order.
  void eventArrived(const QString& name, const QString& payloadJson);
  // A large answer or event, part by part, all its parts one after another. An answer's joined
  // parts are its value's JSON text, or the value itself when `json` is false (a text value).
  void answerPart(const QString& callId, bool ok, bool json, const QString& part, bool last);
  void eventPart(const QString& name, const QString& part, bool last);

 private:
  struct Epoch {
    std::uint64_t number = 0;
    QString token;
    QUrl url;
    // What calls of this document are judged by, kept with `url`: it is asked for on every call.
    CallerOrigin origin;
    std::set<std::string> listened;
    CallTexts texts;
  };
  enum class Withheld { No, UntilStart, UntilEnd };

  bool accepts(const QString& token) const;
  QJsonArray dispatch(const QString& call_id, const std::string& key, Result<JsonValue> arguments);
  void begin_epoch(const QUrl& url);
  void set_url(const QUrl& url);
  void on_loading_changed(const QWebEngineLoadingInfo& info);
  void on_url_changed(const QUrl& url);
  void answer(std::uint64_t epoch, const QString& call_id, const std::string& listened_event,
              CommandOutcome outcome);
  void deliver(std::function<void()> emission);
  void release_held();

  std::string label_;
  QWebEnginePage* page_;
  PlatformHost& host_;
  Epoch current_;
  Withheld withheld_ = Withheld::No;
  // A main-frame load started and no document has connected since.
  bool navigating_ = false;
  std::uint64_t loads_started_ = 0;
  std::vector<std::function<void()>> held_;
  // The call being dispatched right now, whose answer, if it comes at once, is its return value.
  const QString* dispatching_ = nullptr;
  QJsonArray immediate_answer_;
  std::uint64_t next_epoch_ = 1;
};

}  // namespace qor::fw::qt

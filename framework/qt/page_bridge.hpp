#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/core/dispatch/argument_parts.hpp"
#include "framework/core/platform/platform.hpp"
#include "framework/qt/event_delivery.hpp"
#include "framework/qt/main_thread.hpp"
#include "framework/qt/navigation_state.hpp"

class QWebEnginePage;
class QWebEngineLoadingInfo;

namespace qor::fw::qt {

// The native end of one window's page channel. The page API script reaches it as the channel
// object "__qor_bridge"; every call carries the token of the document that sent it, and every
// answer and event carries the token of the document it is for, so a page drops what is not its
// own.
//
// The channel's messages carry no origin and its objects outlive navigations, so each document is
// bound to an epoch of its own: a random token and the main-frame URL as the web view knows it.
// The page API asks for its token once, as its document is created; a document is handed one
// only when a main-frame load has started since the last document got its token, so every new
// document, of the same origin or not, begins a new epoch, and nothing else on the page's channel
// can begin one. A change of the URL's origin and each navigation the program starts itself begin
// one too. Calls with any other token are dropped unanswered, a call is judged by its epoch's
// origin, and answers and events of an epoch that is no longer current are dropped.
//
// Between documents, answers and events wait here so that nothing of one document reaches the
// channel of the next (see NavigationState); past kMaxHeldBytes they go at once, relying on their
// tokens alone. Nothing is dropped while its document may still be there. During the program's
// own navigation the web view already reports the new URL while the old document still runs,
// hence no token until that navigation ends.
//
// An event emitted with a delivery is numbered within its epoch, and the page acknowledges, now and
// then, the number of the last such event it has handled; the event keeps its receipt until then,
// or until its document is gone, when it counts as dropped unread, so a producer can hold back
// while the page falls behind and learns of an event no page read.
// Other events carry the number 0 and are not acknowledged: a page that only listens sends nothing
// back.
class PageBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "__qor_bridge";

  PageBridge(std::string label, QWebEnginePage* page, PlatformHost& host, QObject* parent);
  ~PageBridge() override;

  // Asked once by the page API as its document is created: begins that document's epoch and
  // hands it its token; empty while the program's own navigation is pending (the page asks again)
  // and when no load has started since the last document was given one.
  Q_INVOKABLE QString open();

  // Bytes of the answers and events held while a navigation is pending; past it they are sent.
  static constexpr std::size_t kMaxHeldBytes = 64 * 1024 * 1024;
  // How long after a load ends held answers wait for a new document before going to the old one.
  static constexpr int kHeldGraceMs = 500;

  // A message of megabytes costs the web engine several fresh copies of it, and past 64 KiB a
  // message takes its slow path; so large arguments, answers and events travel as parts of their
  // text of at most this many UTF-16 units each (an ASCII part well under 64 KiB), none ending
  // inside a surrogate pair.
  static constexpr qsizetype kPartChars = 30000;

  // When the command answered at once: [ok, json] (the value's JSON text) for a value that is not
  // text, or [ok, json, text] for a text value or an error (`json` false, the text as it stands)
  // and for the last part of an answer in parts (`json` as in `answerPart`). Else [] (the answer
  // follows as the signal `answered` or in parts, or never when the call was dropped).
  Q_INVOKABLE QJsonArray call(const QString& token, const QString& call_id, const QString& command,
                              const QJsonValue& args);
  // A large text of a call's arguments is sent apart before its call, part by part; the call
  // names it in `texts`, as [name, length in UTF-16 units], and leaves it out of `args`. A call
  // whose texts did not all arrive whole is refused. Answers as `call` does. A part is answered
  // true as it is taken, so that the page sends the next ones only as they are taken.
  Q_INVOKABLE bool textPart(const QString& token, const QString& call_id, const QString& name,
                            const QString& part);
  Q_INVOKABLE QJsonArray callWithTexts(const QString& token, const QString& call_id,
                                       const QString& command, const QJsonValue& args,
                                       const QJsonArray& texts);
  // The document has handled its numbered events up to the one numbered `number`.
  Q_INVOKABLE void handled(const QString& token, double number);

  // The program navigates the page itself (window creation, a navigate operation).
  void expect_navigation();

  // Delivers a framework event when the current document listens for it. `delivery`, when given,
  // gets a receipt kept until the page has handled the event or the event can no longer reach it.
  void deliver_event(const std::string& name, const QString& payload_json,
                     std::shared_ptr<EventDelivery> delivery = {});
  // A DOM CustomEvent on the current document's window, its `detail` the text as it stands.
  void dispatch_dom_event(const QString& name, const QString& detail);

  const CallerOrigin& current_origin() const { return current_.origin; }

 signals:
  // `json` is the value's JSON text, or the error text as a JSON string.
  void answered(const QString& token, const QString& callId, bool ok, const QString& json);
  // The payload travels as the JSON text it was emitted as, so records keep their field order.
  void eventArrived(const QString& token, double number, const QString& name,
                    const QString& payloadJson);
  // A large answer or event, part by part, all its parts one after another. An answer's joined
  // parts are its value's JSON text, or the value itself when `json` is false (a text value).
  void answerPart(const QString& token, const QString& callId, bool ok, bool json,
                  const QString& part, bool last);
  void eventPart(const QString& token, double number, const QString& name, const QString& part,
                 bool last);
  void domEvent(const QString& token, const QString& name, const QString& detail);

 private:
  struct Unhandled {
    std::uint64_t number;
    std::shared_ptr<EventReceipt> receipt;
  };
  struct Epoch {
    std::uint64_t number = 0;
    QString token;
    QUrl url;
    // What calls of this document are judged by, kept with `url`: it is asked for on every call.
    CallerOrigin origin;
    std::set<std::string> listened;
    ArgumentParts texts{kMaxCommandArgsBytes};
    std::uint64_t events_numbered = 0;
    // Events sent with a receipt that the page has not acknowledged yet, oldest first.
    std::deque<Unhandled> unhandled;
  };
  bool accepts(const QString& token) const;
  QJsonArray dispatch(const QString& call_id, const std::string& key, Result<JsonValue> arguments);
  void begin_epoch(const QUrl& url);
  void set_url(const QUrl& url);
  void on_loading_changed(const QWebEngineLoadingInfo& info);
  void on_url_changed(const QUrl& url);
  void answer(std::uint64_t epoch, const QString& call_id, const std::string& listened_event,
              CommandOutcome outcome);
  // The answer to the call being dispatched can be its reply: nothing is held.
  bool answers_at_once(const QString& call_id) const;
  void send_event(const QString& name, const QString& payload_json,
                  std::shared_ptr<EventReceipt> receipt);
  void deliver(std::function<void()> emission, std::size_t bytes);
  void release_held();

  std::string label_;
  QWebEnginePage* page_;
  PlatformHost& host_;
  Epoch current_;
  NavigationState navigation_;
  std::vector<std::function<void()>> held_;
  std::size_t held_bytes_ = 0;
  // The call being dispatched right now, whose answer, if it comes at once, is its return value.
  const QString* dispatching_ = nullptr;
  QJsonArray immediate_answer_;
  std::uint64_t next_epoch_ = 1;
  // Answers of commands reach the main thread through these; shared with the pending resolvers.
  std::shared_ptr<MainThreadJobs> answers_ = std::make_shared<MainThreadJobs>();
};

}  // namespace qor::fw::qt

#include "framework/qt/page_bridge.hpp"

#include <QRandomGenerator>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <algorithm>
#include <utility>
#include <vector>

#include "framework/core/text/excerpt.hpp"
#include "framework/core/text/json_limits.hpp"
#include "framework/qt/app_scheme.hpp"
#include "framework/qt/json_qt.hpp"
#include "framework/qt/main_thread.hpp"

namespace qor::fw::qt {
namespace {

constexpr const char* kListenCommand = "plugin:event|listen";

QString random_token() {
  quint64 words[2];
  QRandomGenerator::system()->fillRange(words);
  return QString::number(words[0], 16).rightJustified(16, '0') +
         QString::number(words[1], 16).rightJustified(16, '0');
}

std::vector<QString> split_into_parts(const QString& text) {
  std::vector<QString> parts;
  for (qsizetype start = 0; start < text.size();) {
    qsizetype end = std::min(start + PageBridge::kPartChars, text.size());
    if (end < text.size() && text.at(end - 1).isHighSurrogate()) --end;
    parts.push_back(text.mid(start, end - start));
    start = end;
  }
  return parts;
}

// The texts a call names, each as [name, length in UTF-16 units]; nothing when the list is not
// of that shape.
std::optional<ArgumentParts::Lengths> lengths_of(const QJsonArray& named) {
  ArgumentParts::Lengths lengths;
  for (const auto& entry : named) {
    const auto pair = entry.toArray();
    if (pair.size() != 2 || !pair[0].isString() || !pair[1].isDouble()) return std::nullopt;
    const double length = pair[1].toDouble();
    if (length < 0 || length > double(kMaxCommandArgsBytes)) return std::nullopt;
    lengths[pair[0].toString().toStdString()] = static_cast<std::size_t>(length);
  }
  return lengths;
}

// The call's arguments with the texts it names put back in.
Result<JsonValue> with_texts(Result<JsonValue> args, Result<ArgumentParts::Texts> texts) {
  if (!args) return args;
  if (!texts) return fail(texts.error());
  if (!args->is_object()) return fail("texts sent apart need object arguments");
  for (auto& [name, text] : *texts) {
    if (args->contains(name)) return fail("the text `" + excerpt(name) + "` is sent twice");
    (*args)[name] = std::move(text);
  }
  return args;
}

std::string invalid_args(const std::string& key, const std::string& why) {
  return "invalid args for command `" + excerpt(key) + "`: " + why;
}

}  // namespace

PageBridge::PageBridge(std::string label, QWebEnginePage* page, PlatformHost& host, QObject* parent)
    : QObject(parent), label_(std::move(label)), page_(page), host_(host) {
  begin_epoch(page->url());
  connect(page, &QWebEnginePage::loadingChanged, this, &PageBridge::on_loading_changed);
  connect(page, &QWebEnginePage::urlChanged, this, &PageBridge::on_url_changed);
}

PageBridge::~PageBridge() {
  answers_->close();
}

QString PageBridge::open() {
  if (!navigation_.document_opens()) return {};
  begin_epoch(page_->url());
  navigation_.settle();
  return current_.token;
}

void PageBridge::set_url(const QUrl& url) {
  current_.url = url;
  current_.origin = is_app_origin(url)
                        ? CallerOrigin::local_page()
                        : CallerOrigin::remote(url.toString(QUrl::FullyEncoded).toStdString());
}

void PageBridge::begin_epoch(const QUrl& url) {
  // What the old epoch held or still waited to hear about is let go here: its document is gone.
  // The handles they keep are released once the new epoch is in place.
  const auto old_held = std::exchange(held_, {});
  held_bytes_ = 0;
  Epoch old;
  std::swap(old, current_);
  current_.number = next_epoch_++;
  current_.token = random_token();
  set_url(url);
}

void PageBridge::expect_navigation() {
  navigation_.program_navigates();
  begin_epoch(page_->url());
}

void PageBridge::on_loading_changed(const QWebEngineLoadingInfo& info) {
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
    navigation_.load_started();
    return;
  }
  if (navigation_.load_ended()) {
    // Whatever document the program's navigation left is the one that connects from now on.
    begin_epoch(page_->url());
    return;
  }
  // A load that failed without an error page, or was stopped, committed no document: with no
  // other load pending, the old document is still the one there.
  const bool committed =
      info.status() == QWebEngineLoadingInfo::LoadSucceededStatus || info.isErrorPage();
  if (!committed && !navigation_.loads_pending()) {
    if (navigation_.holding()) release_held();
    return;
  }
  // A load's end may be reported before its new document connects: what is held goes to the
  // document still there only if none connects meanwhile and no other load has started.
  // A document that never connects (one without the page API) acknowledges nothing, so the
  // receipts its events keep are let go then too, unread; a document still there acknowledges as
  // before.
  const std::uint64_t load = navigation_.loads_started();
  QTimer::singleShot(kHeldGraceMs, this, [this, epoch = current_.number, load] {
    if (!navigation_.holding() || epoch != current_.number) return;
    if (load != navigation_.loads_started()) return;
    release_held();
    current_.unhandled.clear();
  });
}

void PageBridge::on_url_changed(const QUrl& url) {
  if (same_origin(url, current_.url)) {
    set_url(url);
    return;
  }
  begin_epoch(url);
}

bool PageBridge::accepts(const QString& token) const {
  return navigation_.accepts_calls() && !token.isEmpty() && token == current_.token;
}

QJsonArray PageBridge::call(const QString& token, const QString& call_id, const QString& command,
                            const QJsonValue& args) {
  if (!accepts(token)) return {};
  return dispatch(call_id, command.toStdString(), to_json(args));
}

bool PageBridge::textPart(const QString& token, const QString& call_id, const QString& name,
                          const QString& part) {
  if (!accepts(token)) return true;
  current_.texts.add(call_id.toStdString(), name.toStdString(),
                     std::u16string_view(reinterpret_cast<const char16_t*>(part.utf16()),
                                         static_cast<std::size_t>(part.size())));
  return true;
}

QJsonArray PageBridge::callWithTexts(const QString& token, const QString& call_id,
                                     const QString& command, const QJsonValue& args,
                                     const QJsonArray& texts) {
  if (!accepts(token)) return {};
  const auto lengths = lengths_of(texts);
  auto taken =
      current_.texts.take(call_id.toStdString(), lengths.value_or(ArgumentParts::Lengths{}));
  if (!lengths) taken = fail(std::string("the texts sent apart are not named as [name, length]"));
  return dispatch(call_id, command.toStdString(), with_texts(to_json(args), std::move(taken)));
}

void PageBridge::handled(const QString& token, double number) {
  if (!accepts(token)) return;
  auto& unhandled = current_.unhandled;
  while (!unhandled.empty() && static_cast<double>(unhandled.front().number) <= number) {
    unhandled.front().receipt->handled();
    unhandled.pop_front();
  }
}

QJsonArray PageBridge::dispatch(const QString& call_id, const std::string& key,
                                Result<JsonValue> arguments) {
  if (!arguments) {
    return QJsonArray{false, QString::fromStdString(json_to_string_compact(
                                 JsonValue(invalid_args(key, arguments.error()))))};
  }
  std::string listened_event;
  if (key == kListenCommand && arguments->is_object()) {
    const auto event = arguments->find("event");
    if (event != arguments->end() && event->is_string()) listened_event = event->get<std::string>();
  }
  // The answer may come on any thread, even after this bridge is gone: the jobs are closed then.
  CommandResolver resolver([this, jobs = answers_, epoch = current_.number, call_id,
                            listened_event](CommandOutcome outcome) {
    jobs->run([this, epoch, call_id, listened_event, outcome = std::move(outcome)]() mutable {
      answer(epoch, call_id, listened_event, std::move(outcome));
    });
  });
  immediate_answer_ = {};
  dispatching_ = &call_id;
  host_.invoke(label_, current_origin(), key, std::move(*arguments), std::move(resolver));
  dispatching_ = nullptr;
  return std::exchange(immediate_answer_, {});
}

void PageBridge::answer(std::uint64_t epoch, const QString& call_id,
                        const std::string& listened_event, CommandOutcome outcome) {
  if (epoch != current_.number) return;
  if (outcome && !listened_event.empty()) current_.listened.insert(listened_event);
  // A fixed record travels as its own text, so the page sees its fields in declared order.
  const auto record_text = outcome ? raw_json_text(*outcome) : std::nullopt;
  const bool large = record_text ? record_text->size() > kPartChars
                     : outcome ? json_limit_breach(*outcome, kMaxJsonDepth, kPartChars).has_value()
                               : outcome.error().size() > kPartChars;
  if (large) {
    // A text value or an error goes as the text itself, anything else as its JSON text.
    const bool json = outcome && !outcome->is_string();
    // Only a value that is not text yet is written out: a text of megabytes is not copied.
    const std::string written = json && !record_text ? json_to_string_compact(*outcome) : "";
    const std::string& text = record_text ? *record_text
                              : !outcome  ? outcome.error()
                              : json      ? written
                                          : outcome->get_ref<const std::string&>();
    auto parts = split_into_parts(QString::fromStdString(text));
    // The last part of an answer to the call being dispatched travels as that call's own reply,
    // after the parts before it: one message fewer.
    if (answers_at_once(call_id)) {
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        emit answerPart(current_.token, call_id, outcome.has_value(), json, parts[i], false);
      }
      immediate_answer_ = QJsonArray{outcome.has_value(), json, parts.back()};
      return;
    }
    deliver(
        [this, token = current_.token, call_id, ok = outcome.has_value(), json,
         parts = std::move(parts)] {
          for (std::size_t i = 0; i < parts.size(); ++i) {
            emit answerPart(token, call_id, ok, json, parts[i], i + 1 == parts.size());
          }
        },
        text.size());
    return;
  }
  // A text value or an error given at once is its reply's text as it stands: nothing to parse.
  if ((!outcome || outcome->is_string()) && answers_at_once(call_id)) {
    immediate_answer_ = QJsonArray{
        outcome.has_value(), false,
        QString::fromStdString(outcome ? outcome->get_ref<const std::string&>() : outcome.error())};
    return;
  }
  // Every other value reaches the page as JSON text, which the page parses itself: no key of it
  // can become anything but a key.
  const QString json =
      QString::fromStdString(record_text ? *record_text
                             : outcome   ? json_to_string_compact(*outcome)
                                         : json_to_string_compact(JsonValue(outcome.error())));
  // The reply to a call goes to whatever document the channel has now: during a navigation it
  // waits like every other answer.
  if (answers_at_once(call_id)) {
    immediate_answer_ = QJsonArray{outcome.has_value(), json};
    return;
  }
  deliver([this, token = current_.token, call_id, ok = outcome.has_value(),
           json] { emit answered(token, call_id, ok, json); },
          2 * static_cast<std::size_t>(json.size()));
}

bool PageBridge::answers_at_once(const QString& call_id) const {
  return dispatching_ && *dispatching_ == call_id && !navigation_.holding();
}

void PageBridge::deliver_event(const std::string& name, const QString& payload_json,
                               std::shared_ptr<EventDelivery> delivery) {
  if (!current_.listened.contains(name)) return;
  // Held unsent and dropped with its document, the receipt goes unhandled too.
  auto receipt = delivery ? std::make_shared<EventReceipt>(std::move(delivery)) : nullptr;
  deliver([this, name = QString::fromStdString(name), payload_json,
           receipt = std::move(receipt)] { send_event(name, payload_json, receipt); },
          2 * static_cast<std::size_t>(payload_json.size()));
}

void PageBridge::send_event(const QString& name, const QString& payload_json,
                            std::shared_ptr<EventReceipt> receipt) {
  std::uint64_t number = 0;
  if (receipt) {
    number = ++current_.events_numbered;
    current_.unhandled.push_back(Unhandled{number, std::move(receipt)});
  }
  if (payload_json.size() <= kPartChars) {
    emit eventArrived(current_.token, static_cast<double>(number), name, payload_json);
    return;
  }
  const auto parts = split_into_parts(payload_json);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    emit eventPart(current_.token, static_cast<double>(number), name, parts[i],
                   i + 1 == parts.size());
  }
}

void PageBridge::dispatch_dom_event(const QString& name, const QString& detail) {
  deliver([this, token = current_.token, name, detail] { emit domEvent(token, name, detail); },
          2 * static_cast<std::size_t>(detail.size()));
}

void PageBridge::deliver(std::function<void()> emission, std::size_t bytes) {
  if (!navigation_.holding()) return emission();
  held_.push_back(std::move(emission));
  held_bytes_ += bytes;
  // Beyond this the tokens alone keep each document to its own: nothing waits to be dropped.
  if (held_bytes_ > kMaxHeldBytes) release_held();
}

void PageBridge::release_held() {
  navigation_.settle();
  held_bytes_ = 0;
  for (auto& emission : std::exchange(held_, {})) emission();
}

}  // namespace qor::fw::qt

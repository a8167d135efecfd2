#include "framework/qt/page_bridge.hpp"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <algorithm>
#include <utility>
#include <vector>

#include "framework/core/json_limits.hpp"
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

bool same_origin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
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

// The call's arguments with the texts it names put back in.
Result<JsonValue> with_texts(Result<JsonValue> args, Result<CallTexts::Texts> texts,
                             const QJsonArray& names) {
  if (!args) return args;
  if (!texts) return fail(texts.error());
  if (!args->is_object()) return fail("texts sent apart need object arguments");
  for (const auto& name_value : names) {
    const std::string name = name_value.toString().toStdString();
    const auto text = texts->find(name);
    if (text == texts->end()) return fail("the text `" + name + "` did not arrive");
    if (args->contains(name)) return fail("the text `" + name + "` is sent twice");
    (*args)[name] = std::move(text->second);
  }
  return args;
}

std::string invalid_args(const std::string& key, const std::string& why) {
  return "invalid args for command `" + key + "`: " + why;
}

}  // namespace

PageBridge::PageBridge(std::string label, QWebEnginePage* page, PlatformHost& host, QObject* parent)
    : QObject(parent), label_(std::move(label)), page_(page), host_(host) {
  begin_epoch(page->url());
  connect(page, &QWebEnginePage::loadingChanged, this, &PageBridge::on_loading_changed);
  connect(page, &QWebEnginePage::urlChanged, this, &PageBridge::on_url_changed);
}

QString PageBridge::token() {
  if (withheld_ != Withheld::No) return {};
  begin_epoch(page_->url());
  navigating_ = false;
  return current_.token;
}

void PageBridge::set_url(const QUrl& url) {
  current_.url = url;
  current_.origin = is_app_origin(url)
                        ? CallerOrigin::local_page()
                        : CallerOrigin::remote(url.toString(QUrl::FullyEncoded).toStdString());
}

void PageBridge::begin_epoch(const QUrl& url) {
  current_ = Epoch{next_epoch_++, random_token(), {}, {}, {}, {}};
  set_url(url);
  held_.clear();
}

void PageBridge::expect_navigation() {
  withheld_ = Withheld::UntilStart;
  begin_epoch(page_->url());
}

void PageBridge::on_loading_changed(const QWebEngineLoadingInfo& info) {
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
    navigating_ = true;
    ++loads_started_;
    if (withheld_ == Withheld::UntilStart) withheld_ = Withheld::UntilEnd;
    return;
  }
  // A load's end may be reported before its new document connects: what is held goes to the
  // document still there only if none connects meanwhile and no other load has started.
  QTimer::singleShot(kHeldGraceMs, this, [this, epoch = current_.number, load = loads_started_] {
    if (navigating_ && epoch == current_.number && load == loads_started_) release_held();
  });
  if (withheld_ != Withheld::UntilEnd) return;
  // Whatever document the navigation left is the one that connects from now on.
  withheld_ = Withheld::No;
  begin_epoch(page_->url());
}

void PageBridge::on_url_changed(const QUrl& url) {
  if (same_origin(url, current_.url)) {
    set_url(url);
    return;
  }
  begin_epoch(url);
}

bool PageBridge::accepts(const QString& token) const {
  return withheld_ == Withheld::No && !token.isEmpty() && token == current_.token;
}

QJsonArray PageBridge::call(const QString& token, const QString& call_id, const QString& command,
                            const QJsonValue& args) {
  if (!accepts(token)) return {};
  return dispatch(call_id, command.toStdString(), to_json(args));
}

void PageBridge::textPart(const QString& token, const QString& call_id, const QString& name,
                          const QString& part) {
  if (!accepts(token)) return;
  current_.texts.add(call_id.toStdString(), name.toStdString(), part.toStdString());
}

QJsonArray PageBridge::callWithTexts(const QString& token, const QString& call_id,
                                     const QString& command, const QJsonValue& args,
                                     const QJsonArray& names) {
  if (!accepts(token)) return {};
  auto texts = current_.texts.take(call_id.toStdString());
  return dispatch(call_id, command.toStdString(),
                  with_texts(to_json(args), std::move(texts), names));
}

QJsonArray PageBridge::dispatch(const QString& call_id, const std::string& key,
                                Result<JsonValue> arguments) {
  if (!arguments) {
    return QJsonArray{false, QString::fromStdString(invalid_args(key, arguments.error()))};
  }
  std::string listened_event;
  if (key == kListenCommand && arguments->is_object()) {
    const auto event = arguments->find("event");
    if (event != arguments->end() && event->is_string()) listened_event = event->get<std::string>();
  }
  CommandResolver resolver([bridge = QPointer<PageBridge>(this), epoch = current_.number, call_id,
                            listened_event](CommandOutcome outcome) {
    run_on_main([bridge, epoch, call_id, listened_event, outcome = std::move(outcome)]() mutable {
      if (bridge) bridge->answer(epoch, call_id, listened_event, std::move(outcome));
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
    const std::string& text = record_text ? *record_text
                              : !outcome  ? outcome.error()
                              : json      ? json_to_string_compact(*outcome)
                                          : outcome->get_ref<const std::string&>();
    deliver([this, call_id, ok = outcome.has_value(), json,
             parts = split_into_parts(QString::fromStdString(text))] {
      for (std::size_t i = 0; i < parts.size(); ++i) {
        emit answerPart(call_id, ok, json, parts[i], i + 1 == parts.size());
      }
    });
    return;
  }
  const QJsonValue value = record_text ? QJsonValue(QString::fromStdString(*record_text))
                           : outcome   ? to_qjson(*outcome)
                                       : QJsonValue(QString::fromStdString(outcome.error()));
  QJsonArray boxed{value};
  if (record_text) boxed.append(true);
  // The reply to a call goes to whatever document the channel has now: during a navigation it
  // waits like every other answer.
  if (dispatching_ && *dispatching_ == call_id && !navigating_) {
    immediate_answer_ = QJsonArray{outcome.has_value()};
    for (const auto& item : boxed) immediate_answer_.append(item);
    return;
  }
  deliver([this, call_id, ok = outcome.has_value(), boxed] { emit answered(call_id, ok, boxed); });
}

void PageBridge::deliver_event(const std::string& name, const QString& payload_json) {
  if (!current_.listened.contains(name)) return;
  if (payload_json.size() <= kPartChars) {
    deliver([this, name = QString::fromStdString(name), payload_json] {
      emit eventArrived(name, payload_json);
    });
    return;
  }
  deliver([this, name = QString::fromStdString(name), parts = split_into_parts(payload_json)] {
    for (std::size_t i = 0; i < parts.size(); ++i)
      emit eventPart(name, parts[i], i + 1 == parts.size());
  });
}

void PageBridge::deliver(std::function<void()> emission) {
  if (!navigating_) return emission();
  if (held_.size() < kMaxHeldDeliveries) held_.push_back(std::move(emission));
}

void PageBridge::release_held() {
  navigating_ = false;
  for (auto& emission : std::exchange(held_, {})) emission();
}

}  // namespace qor::fw::qt

#include "framework/qt/page_bridge.hpp"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <utility>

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
  current_ = Epoch{next_epoch_++, random_token(), {}, {}, {}};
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

QJsonArray PageBridge::call(const QString& token, const QString& call_id, const QString& command,
                            const QJsonValue& args) {
  if (withheld_ != Withheld::No || token.isEmpty() || token != current_.token) return {};
  const std::string key = command.toStdString();
  const std::string listened_event = key == kListenCommand && args.isObject()
                                         ? args[QLatin1String("event")].toString().toStdString()
                                         : std::string();
  CommandResolver resolver([bridge = QPointer<PageBridge>(this), epoch = current_.number, call_id,
                            listened_event](CommandOutcome outcome) {
    run_on_main([bridge, epoch, call_id, listened_event, outcome = std::move(outcome)]() mutable {
      if (bridge) bridge->answer(epoch, call_id, listened_event, std::move(outcome));
    });
  });
  auto arguments = to_json(args);
  if (!arguments) {
    return QJsonArray{false, QString::fromStdString("invalid args for command `" + key +
                                                    "`: " + arguments.error())};
  }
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
  deliver([this, name = QString::fromStdString(name), payload_json] {
    emit eventArrived(name, payload_json);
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

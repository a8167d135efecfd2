// The notification plugin on the real Qt platform against a stand-in notification server
// (python3-dbusmock's notification_daemon template) on a private session bus: run it under
// dbus-run-session.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <future>

#include "framework/core/app/application.hpp"
#include "framework/core/app/plugin_support.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/core/plugins/builtin_plugins.hpp"
#include "framework/qt/qt_platform.hpp"
#include "src/shell/notifications.hpp"
#include "support/app_fixture.hpp"

namespace qor::fw::qt {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Set by main before the tests run and shared by all of them, while each test builds its own
// Application on it.
std::shared_ptr<QtPlatform> g_platform;

// Runs the event loop until `done` holds or five seconds pass.
template <class Predicate>
bool pump_until(Predicate done) {
  // The condition is tested before any event is processed, and once more for the result, so it
  // must bear being evaluated repeatedly. It may itself run the event loop, as the tests do when
  // they poll with call().
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Asks the bus itself, not the plugin, so it shows whether some process holds the name at this
// moment.
bool service_registered() {
  return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value();
}

// The stand-in server, for as long as the object lives.
class MockServer {
 public:
  // `capabilities`, space-separated, in place of the template's (which announce body-markup).
  explicit MockServer(const QString& capabilities = {}) {
    // A null string, the default, keeps the template's own capabilities. "body actions" is passed
    // on as {"capabilities": "body actions"}.
    QStringList args{"-m", "dbusmock", "--template", "notification_daemon"};
    if (!capabilities.isNull()) {
      args << "--parameters" << QString(R"({"capabilities": "%1"})").arg(capabilities);
    }
    process_.start("/usr/bin/python3", args);
    // A running process is not enough: Python still has to load the template and claim the bus
    // name, and a notification sent before that would find no server. The outcome is kept for the
    // test to assert, as a constructor cannot use gtest's ASSERT macros.
    started_ = process_.waitForStarted(5000) && pump_until(service_registered);
  }
  // Waits until the bus has dropped the name as well as for the process to end. Otherwise a
  // following server, or a test that needs there to be none, could still meet the old
  // registration.
  ~MockServer() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
    pump_until([] { return !service_registered(); });
  }
  bool started() const { return started_; }

  // Makes the server send one of its signals, as when the user acts on a notification.
  bool emit_signal(const QString& name, const QString& signature, const QVariantList& args) {
    // EmitSignal takes the interface, the signal's name, its D-Bus signature and the arguments.
    // The interface is spelled like the service, hence kService as the first one. The arguments
    // must match the signature, so callers write uint(2) for each "u". A true result says the
    // server took the request; the plugin handles the signal only once the event loop runs, so
    // tests pump afterwards.
    auto message =
        QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Mock", "EmitSignal");
    message << QString(kService) << name << signature << args;
    return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
  }

  // The arguments of every Notify call the server received, oldest first.
  std::vector<QVariantList> notify_calls() {
    auto message = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Mock",
                                                  "GetMethodCalls");
    message << QString("Notify");
    const auto reply = QDBusConnection::sessionBus().call(message);
    std::vector<QVariantList> calls;
    // An error reply looks like no calls at all, which the tests catch by asserting the count
    // before they index the list.
    if (reply.type() != QDBusMessage::ReplyMessage) return calls;
    // The reply is an array of structures, each a time and a list of arguments, which is unpacked
    // by hand.
    const auto list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      // Not used, but the fields can only be read in order, so it has to be taken out before the
      // arguments.
      qulonglong time = 0;
      QVariantList args;
      list.beginStructure();
      list >> time >> args;
      list.endStructure();
      calls.push_back(args);
    }
    list.endArray();
    return calls;
  }

 private:
  QProcess process_;
  bool started_ = false;
};

// The notification plugin alone on the real platform; commands are answered while the event
// loop runs.
class DbusNotifications : public ::testing::Test {
 protected:
  // Builds a fresh application for each test, so active notifications, action types and listeners
  // do not carry over. The name set here is the one the server must later see as app_name.
  DbusNotifications() {
    ApplicationBuilder builder(core_group_plugins());
    builder.plugin(notification_plugin());
    auto context = qor::testing::allow_all_context();
    context.name = "Example";
    app_.emplace(std::move(*std::move(builder).build(std::move(context), g_platform)));
    handle_ = app_->handle();
  }

  // Runs a command of the notification plugin: "notify" becomes the key
  // "plugin:notification|notify". The answer comes back as text, such as "ok 1" or "error ...", so
  // one comparison covers both success and message.
  std::string call(const std::string& command, JsonValue args = JsonValue::object()) {
    return call_key("plugin:notification|" + command, std::move(args));
  }

  std::string call_key(const std::string& key, JsonValue args) {
    // Shared with the resolver, so that an answer arriving after the wait was given up still finds
    // a live promise.
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    auto future = answer->get_future();
    dispatch_command(handle_, "main", CallerOrigin::local_page(), key, std::move(args),
                     CommandResolver([answer](CommandOutcome outcome) {
                       answer->set_value(std::move(outcome));
                     }));
    // The future is polled without blocking because the answer needs this thread's event loop; a
    // plain get() here could wait forever.
    if (!pump_until([&] {
          return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        })) {
      // Returned as text so that a command that stays silent fails the comparison instead of
      // hanging the test.
      return "no answer";
    }
    return qor::testing::describe(future.get());
  }

  std::optional<Application> app_;
  // Declared after app_, so the handle is destroyed before the application it came from.
  ApplicationHandle handle_;
};

// The ids are the server's own and start at 1 with each new server, which is why every test can
// name them. The commands notify, show and batch draw from the same sequence.
TEST_F(DbusNotifications, NotifyAnswersTheIdsTheServerGives) {
  MockServer server;
  ASSERT_TRUE(server.started());
  EXPECT_EQ(call("notify", {{"options", {{"title", "one"}, {"body", "b"}}}}), "ok 1");
  EXPECT_EQ(call("show", {{"options", {{"title", "two"}}}}), "ok 2");
  EXPECT_EQ(call("batch", {{"notifications", {{{"title", "three"}}, {{"title", "four"}}}}}),
            "ok [3,4]");
  // Replacing a shown notification keeps its id.
  EXPECT_EQ(call("notify", {{"options", {{"title", "one again"}, {"id", 1}}}}), "ok 1");
  // The replaced entry is new as a whole: its body is empty although the first version had "b".
  EXPECT_EQ(call("get_active"),
            R"(ok [{"body":"","id":1,"title":"one again"},{"body":"","id":2,"title":"two"},)"
            R"({"body":"","id":3,"title":"three"},{"body":"","id":4,"title":"four"}])");
}

// Covers the ways a notification leaves the active list: cancelled by the page, closed by the
// server's signal, or removed together with all the others.
TEST_F(DbusNotifications, CancelClosesOnTheServerAndACloseSignalLeavesActive) {
  MockServer server;
  ASSERT_TRUE(server.started());
  ASSERT_EQ(call("notify", {{"options", {{"title", "a"}}}}), "ok 1");
  ASSERT_EQ(call("notify", {{"options", {{"title", "b"}}}}), "ok 2");
  ASSERT_EQ(call("notify", {{"options", {{"title", "c"}}}}), "ok 3");
  EXPECT_EQ(call("cancel", {{"notifications", {1}}}), "ok null");
  // A second cancel is an error, which shows that the first one took the id off the list.
  EXPECT_EQ(call("cancel", {{"notifications", {1}}}), "error no active notification with id 1");

  // The user dismisses the second (reason 2).
  ASSERT_TRUE(server.emit_signal("NotificationClosed", "uu", {uint(2), uint(2)}));
  // The signal arrives some time after emit_signal returns, so the list is asked for again until
  // it shows only the third.
  EXPECT_TRUE(pump_until([&] {
    return call("get_active") == R"(ok [{"body":"","id":3,"title":"c"}])";
  })) << call("get_active");
  EXPECT_EQ(call("remove_active"), "ok null");
  EXPECT_EQ(call("get_active"), "ok []");
}

// The action type is registered before the notification that names it by actionTypeId, and the
// listener before the click. The page's handler number, 5, comes back in each event so that the
// page can tell which listener is meant.
TEST_F(DbusNotifications, AnActionClickReachesTheRegisteredListener) {
  MockServer server;
  ASSERT_TRUE(server.started());
  std::vector<JsonValue> heard;
  handle_.listen(kNotificationActionEvent,
                 [&](const JsonValue& payload) { heard.push_back(payload); });
  ASSERT_EQ(
      call("register_action_types",
           {{"types", {{{"id", "answer"}, {"actions", {{{"id", "yes"}, {"title", "Yes"}}}}}}}}),
      "ok null");
  ASSERT_EQ(call("register_listener", {{"event", "actionPerformed"}, {"handler", 5}}), "ok null");
  ASSERT_EQ(call("notify", {{"options", {{"title", "Q"}, {"actionTypeId", "answer"}}}}), "ok 1");

  // "us" is the notification's id and the key of the action, here the id "yes" registered above.
  ASSERT_TRUE(server.emit_signal("ActionInvoked", "us", {uint(1), QString("yes")}));
  ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));
  EXPECT_EQ(json_to_string_compact(heard[0]),
            R"({"actionId":"yes","handler":5,"notification":{"actionTypeId":"answer","body":"",)"
            R"("id":1,"title":"Q"}})");

  // A click on the notification itself is the action "default"; another client's id is ignored.
  ASSERT_TRUE(server.emit_signal("ActionInvoked", "us", {uint(77), QString("default")}));
  // Sent after the one for id 77, so if that had been let through it would be heard[1] and the id
  // check below would fail.
  ASSERT_TRUE(server.emit_signal("ActionInvoked", "us", {uint(1), QString("default")}));
  ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard[1]["actionId"], "default");
  EXPECT_EQ(heard[1]["notification"]["id"], 1);
}

// The braces end the first server's life; its destructor waits for the name to go, so the second
// half runs with no server. The same application must then answer "denied", so the permission
// cannot be an answer remembered from before.
TEST_F(DbusNotifications, PermissionIsGrantedOnlyWhileAServerAnswers) {
  {
    MockServer server;
    ASSERT_TRUE(server.started());
    EXPECT_EQ(call("is_permission_granted"), "ok true");
    EXPECT_EQ(call("request_permission"), R"(ok "granted")");
    EXPECT_EQ(call("permission_state"), R"(ok "granted")");
    EXPECT_EQ(call("check_permissions"), R"(ok {"display":"granted"})");
  }
  EXPECT_EQ(call("is_permission_granted"), "ok false");
  EXPECT_EQ(call("request_permission"), R"(ok "denied")");
  EXPECT_EQ(call("permission_state"), R"(ok "denied")");
  EXPECT_EQ(call("check_permissions"), R"(ok {"display":"denied"})");
}

TEST_F(DbusNotifications, WithNoServerAndNoTrayNotifySaysNothingWasShown) {
  // A notification server already on this bus would make the test meaningless, hence the private
  // session bus.
  ASSERT_FALSE(service_registered());
  const auto answer = call("notify", {{"options", {{"title", "T"}, {"body", "B"}}}});
  // Only the start and the end are fixed here; the reason inside the parentheses is left open.
  EXPECT_TRUE(answer.starts_with("error notification not shown: no notification service ("))
      << answer;
  EXPECT_TRUE(answer.ends_with(") and no tray icon is visible")) << answer;
  // A notification that could not be shown must not be listed as active.
  EXPECT_EQ(call("get_active"), "ok []");
}

// A Notify call's arguments, by the protocol's names.
struct NotifyCall {
  QString app_name;
  QString app_icon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
};

// Notify has eight arguments; the id to replace, at 1, and the timeout, at 7, are left out here.
// Any other count gives an empty NotifyCall, whose fields then fail the comparisons. The list and
// the map may still be packed as D-Bus arguments, which qdbus_cast unpacks.
NotifyCall notify_call_of(const QVariantList& args) {
  if (args.size() != 8) return {};
  return NotifyCall{args[0].toString(),
                    args[2].toString(),
                    args[3].toString(),
                    args[4].toString(),
                    qdbus_cast<QStringList>(args[5]),
                    qdbus_cast<QVariantMap>(args[6])};
}

// Sends the same text to two servers in turn. The first announces body-markup and must get the
// body escaped, the second does not and must get it unchanged, as escapes would show up there as
// literal "&lt;".
TEST_F(DbusNotifications, TheBodyIsEscapedForAServerThatReadsMarkupAndOnlyThen) {
  const QString title = R"(<a href="https://evil.example">Tom & Jerry</a>)";
  const QString body = R"(<img src="file:///etc/passwd"/> <a href='x'>go</a> & <b>)";
  const JsonValue options = {{"title", title.toStdString()}, {"body", body.toStdString()}};
  {
    MockServer server;
    ASSERT_TRUE(server.started());
    ASSERT_EQ(call("notify", {{"options", options}}), "ok 1");
    const auto sent = server.notify_calls();
    ASSERT_EQ(sent.size(), 1u);
    const auto notify = notify_call_of(sent[0]);
    EXPECT_EQ(notify.body,
              "&lt;img src=&quot;file:///etc/passwd&quot;/&gt; &lt;a href='x'&gt;go"
              "&lt;/a&gt; &amp; &lt;b&gt;");
    // The summary is plain text to every server.
    EXPECT_EQ(notify.summary, title);
  }
  // The first server is gone by now, so this one can take the name. The application is still the
  // same, so what it learned of the first server's capabilities must not be applied to this one.
  MockServer plain("body actions");
  ASSERT_TRUE(plain.started());
  ASSERT_EQ(call("notify", {{"options", options}}), "ok 1");
  const auto sent = plain.notify_calls();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(notify_call_of(sent[0]).body, body);
}

// Without an icon of its own a notification carries the application's identifier as icon name; an
// icon name from the page replaces it. The desktop-entry hint holds the identifier too, without a
// ".desktop" ending.
TEST_F(DbusNotifications, TheServerSeesTheProductItsDesktopEntryAndItsIcon) {
  MockServer server;
  ASSERT_TRUE(server.started());
  ASSERT_EQ(call("notify", {{"options", {{"title", "a"}}}}), "ok 1");
  ASSERT_EQ(call("notify", {{"options", {{"title", "b"}, {"icon", "mail-unread"}}}}), "ok 2");
  const auto sent = server.notify_calls();
  ASSERT_EQ(sent.size(), 2u);
  const auto first = notify_call_of(sent[0]);
  EXPECT_EQ(first.app_name, "Example");
  EXPECT_EQ(first.app_icon, "com.example.test");
  EXPECT_EQ(first.hints.value("desktop-entry").toString(), "com.example.test");
  EXPECT_FALSE(first.hints.contains("image-data"));
  EXPECT_EQ(notify_call_of(sent[1]).app_icon, "mail-unread");
}

TEST_F(DbusNotifications, TheProgramsOwnNotificationsAskForNoSound) {
  MockServer server;
  ASSERT_TRUE(server.started());
  // This plugin is added to the application while it runs, and its command lies outside the
  // notification plugin, so call_key is used with the full key.
  ASSERT_TRUE(handle_.add_plugin(plugin_of("qor-notify", shell::notify_invoke_handler)));
  ASSERT_EQ(call_key("plugin:qor-notify|notify", {{"title", "T"}, {"body", "B"}}), "ok null");
  const auto sent = server.notify_calls();
  ASSERT_EQ(sent.size(), 1u);
  const auto hints = notify_call_of(sent[0]).hints;
  // Checked first, since value() on a missing hint returns an invalid QVariant and hides the
  // difference between missing and wrong.
  ASSERT_TRUE(hints.contains("suppress-sound"));
  EXPECT_EQ(hints.value("suppress-sound"), QVariant(true));
}

// The picture is half transparent and larger than the 256 pixels allowed, so one notification
// shows the scaling, the alpha channel and the byte order at once.
TEST_F(DbusNotifications, AnImageThePageSendsReachesTheServerAsPixelsScaledDown) {
  QImage picture(600, 300, QImage::Format_RGBA8888);
  picture.fill(QColor(255, 0, 0, 128));
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  const std::string icon = "data:image/png;base64," + png.toBase64().toStdString();

  MockServer server;
  ASSERT_TRUE(server.started());
  ASSERT_EQ(call("notify", {{"options", {{"title", "a"}, {"icon", icon}}}}), "ok 1");
  // Bytes that claim to be a PNG and are not.
  EXPECT_EQ(
      call("notify",
           {{"options", {{"title", "b"}, {"icon", "data:image/png;base64,iVBORw0KGgoAAAAA"}}}}),
      "error the icon image cannot be read: not a readable image");
  const auto sent = server.notify_calls();
  // Only the first call reached the server: the one with the unreadable icon failed before
  // anything was sent.
  ASSERT_EQ(sent.size(), 1u);
  const auto hints = notify_call_of(sent[0]).hints;
  ASSERT_TRUE(hints.contains("image-data"));
  // The hint arrives as a packed structure, whose fields must be read in exactly this order and
  // with these types.
  const auto image = hints.value("image-data").value<QDBusArgument>();
  int width = 0, height = 0, rowstride = 0, bits = 0, channels = 0;
  bool alpha = false;
  QByteArray pixels;
  image.beginStructure();
  image >> width >> height >> rowstride >> alpha >> bits >> channels >> pixels;
  image.endStructure();
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 128);
  // Four bytes for each of 256 pixels, 1024 in all, so rows follow each other without padding.
  EXPECT_EQ(rowstride, 256 * 4);
  EXPECT_TRUE(alpha);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(channels, 4);
  ASSERT_EQ(pixels.size(), 256 * 128 * 4);
  // Red comes first and keeps its full 255. Had the colour been multiplied by the alpha of 128, it
  // would be about 128 here.
  EXPECT_EQ(static_cast<unsigned char>(pixels[0]), 255);
  EXPECT_EQ(static_cast<unsigned char>(pixels[1]), 0);
}

}  // namespace
}  // namespace qor::fw::qt

// The tests need their own main because the platform takes argc and argv and has to exist before
// the first fixture is built.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Has to be set before the platform is created, as Qt chooses its display backend when the GUI
  // application starts. With "offscreen" no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qor::fw::qt::g_platform = std::make_shared<qor::fw::qt::QtPlatform>(argc, argv);
  const int result = RUN_ALL_TESTS();
  // Gives up the global reference while main is still running, instead of leaving it to the
  // destruction of globals after Qt's own may have begun.
  qor::fw::qt::g_platform.reset();
  return result;
}

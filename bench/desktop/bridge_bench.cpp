// Bridge round trips, page -> command handler -> page, against a raw QWebChannel echo in the same
// page (the smallest call, 1 KB, 64 KB and 1 MB texts), and the main process's private memory over
// two rounds of 10,000 bridge calls and then 100 x 1 MB. The page is served over loopback HTTP, so
// its address is as short as a service page's. Runs on a display (Xvfb).
//   bench_bridge [ROUNDS]
#include <QFile>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "framework/core/app/application.hpp"
#include "framework/core/groups/core_groups.hpp"
#include "framework/qt/app_window.hpp"
#include "framework/qt/qt_platform.hpp"

namespace {

using qor::fw::JsonValue;

// The raw side of the comparison, called by the page straight through QWebChannel. Q_OBJECT in a
// source file needs the moc output included at the end of that file.
class RawEcho : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE QString echo(const QString& text) { return text; }
};

// Private (clean + dirty) memory of this process, in kB.
long private_kb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string key;
  long value = 0, total = 0;
  std::string unit;
  // Reads the file word by word, so the words of other lines simply pass by as keys. With 120 kB
  // clean and 300 kB dirty the result is 420. If the file cannot be opened the result is 0.
  while (rollup >> key) {
    if (key == "Private_Clean:" || key == "Private_Dirty:") {
      rollup >> value >> unit;
      total += value;
    }
  }
  return total;
}

// Each series follows unrecorded warm-up calls, and each call is awaited before the next. The
// bridge series must come first, because creating the raw QWebChannel takes the transport away
// from the page API. window.benchResult is set only at the very end, which is how the poll in main
// knows that a load has finished. The result's keys become the series names of the report.
const char* kPageScript = R"JS(
async function measure(n, call) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await call();
    times.push(performance.now() - t);
  }
  return times;
}
// The page's clock ticks 100 us, so each sample of the smallest call is the mean of 10 in a row.
async function measureTens(n, call) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    for (let j = 0; j < 10; j++) await call();
    times.push((performance.now() - t) / 10);
  }
  return times;
}
async function run() {
  while (!window.__QOR__) await new Promise((r) => setTimeout(r, 10));
  const api = window.__QOR__;
  const k1 = "k".repeat(1024), k64 = "s".repeat(64 << 10), m1 = "m".repeat(1 << 20);
  const bridge = (data) => () => api.invoke("plugin:bench|echo", { data });
  const small = () => api.invoke("plugin:bench|small");
  await measureTens(50, small);
  const result = { bridgesmall: await measureTens(300, small) };
  await measure(300, bridge(k1));
  result.bridge1k = await measure(2000, bridge(k1));
  await measure(20, bridge(k64));
  result.bridge64k = await measure(300, bridge(k64));
  await measure(3, bridge(m1));
  result.bridge1m = await measure(20, bridge(m1));
  if (location.hash === "#memory") {
    await api.invoke("plugin:bench|mark", { at: "start" });
    await measure(10000, bridge(k1));
    await api.invoke("plugin:bench|mark", { at: "end" });
    await measure(10000, bridge(k1));
    await api.invoke("plugin:bench|mark", { at: "end2" });
    await measure(100, bridge(m1));
    await api.invoke("plugin:bench|mark", { at: "end1m" });
  }
  // The raw client takes the transport over: from here on the page API is silent.
  const channel = await new Promise((r) => new QWebChannel(qt.webChannelTransport, r));
  const raw = (data) => () => new Promise((r) => channel.objects.echo.echo(data, r));
  await measureTens(50, raw("v"));
  result.rawsmall = await measureTens(300, raw("v"));
  await measure(300, raw(k1));
  result.raw1k = await measure(2000, raw(k1));
  await measure(20, raw(k64));
  result.raw64k = await measure(300, raw(k64));
  await measure(3, raw(m1));
  result.raw1m = await measure(20, raw(m1));
  window.benchResult = result;
}
run();
)JS";

// Serves `page` to every GET on a loopback port.
void serve_page(QTcpServer& server, const QByteArray& page) {
  // The lambda holds the server by reference, so the server has to outlive its connections, while
  // the page is captured by value.
  QObject::connect(&server, &QTcpServer::newConnection, [&server, page] {
    // One signal may stand for several waiting connections, so they are taken until none is left.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, page] {
        // peek leaves the bytes in the socket, so a request arriving in pieces is looked at again
        // from its start on the next readyRead. Only the blank line that ends the headers matters;
        // the path is not examined.
        if (!socket->peek(1 << 16).contains("\r\n\r\n")) return;
        socket->readAll();
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Connection: close\r\nContent-Length: " +
            QByteArray::number(page.size()) + "\r\n\r\n" + page);
        // Closes only after the pending bytes have been written, so the answer is not cut short.
        // The socket then deletes itself on disconnected.
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  // Port 0 lets the system choose a free port, which main reads back to build the address.
  server.listen(QHostAddress::LocalHost, 0);
}

// Sorts its own copy and rounds the rank down: for 900 values and p = 0.99 the index is 0.99 * 899
// = 890.01, so 890. The vector must not be empty, because size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  auto platform = std::make_shared<qor::fw::qt::QtPlatform>(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::map<std::string, long> marks;

  auto plugin = qor::fw::new_plugin_builder("bench")
                    .command_handler([&marks](qor::fw::CommandCall& call) {
                      if (call.command == "echo") {
                        call.resolver.resolve(call.args.value("data", JsonValue()));
                        return true;
                      }
                      if (call.command == "small") {
                        call.resolver.resolve("v");
                        return true;
                      }
                      if (call.command == "mark") {
                        // The page awaits this call before it goes on, so the reading falls
                        // between two series, with none of the page's measured calls under way.
                        marks[call.args.value("at", std::string())] = private_kb();
                        call.resolver.resolve(nullptr);
                        return true;
                      }
                      return false;
                    })
                    .build();
  qor::fw::FrameworkContext context;
  context.identifier = "com.zarvon.qor.bench";
  // Grants every call, so the bench plugin needs no access rules of its own.
  context.access_check = [](const std::string&, const qor::fw::CallerOrigin&, const std::string&) {
    return qor::fw::AccessDecision{true, {}};
  };

  QFile channel_script(":/qtwebchannel/qwebchannel.js");
  channel_script.open(QIODevice::ReadOnly);
  // The channel script goes in ahead of the page script, so QWebChannel is already defined when
  // run() needs it.
  const QByteArray page = "<!doctype html><meta charset=utf-8><title>bench</title><script>" +
                          channel_script.readAll() + "</script><script>" + kPageScript +
                          "</script>";
  QTcpServer http;
  serve_page(http, page);
  const std::string url = "http://127.0.0.1:" + std::to_string(http.serverPort()) + "/bench";

  RawEcho echo;
  // Samples of all page loads are pooled under their series name: three loads of 300 small calls
  // give 900 values.
  std::map<std::string, std::vector<double>> samples;
  int round = 0;
  qor::fw::ApplicationBuilder builder(qor::fw::core_group_plugins());
  builder.plugin(std::move(*plugin))
      .setup([&](const qor::fw::ApplicationHandle& handle) -> qor::fw::Result<void> {
        qor::fw::WindowSpec spec;
        spec.label = "bench";
        // Only the first load carries the fragment that turns the memory series on. Later loads
        // use the plain address, so the marks are written once.
        spec.url = url + "#memory";
        spec.title = "bench";
        if (auto created = handle.create_window(spec); !created) return created;
        // The channel belongs to the window, so the object can be registered only after the window
        // exists. The page looks it up much later, when its raw part begins.
        platform->window("bench")->channel()->registerObject("echo", &echo);
        auto* poll = new QTimer();
        QObject::connect(poll, &QTimer::timeout, [&, poll, handle] {
          auto* view = platform->window("bench")->view();
          // The script's value comes back later through the callback. It is the text "null" until
          // the page has finished its series, and those polls are ignored, as are answers that
          // arrive after the last round.
          view->page()->runJavaScript("JSON.stringify(window.benchResult || null)",
                                      [&, view, handle](const QVariant& v) {
                                        const auto text = v.toString().toStdString();
                                        if (text.empty() || text == "null" || round >= rounds)
                                          return;
                                        const auto result = JsonValue::parse(text);
                                        for (auto it = result.begin(); it != result.end(); ++it) {
                                          for (const auto& t : it.value())
                                            samples[it.key()].push_back(t);
                                        }
                                        // The last round ends the application, which makes run()
                                        // return below; any earlier one loads the page again for a
                                        // new set of samples.
                                        if (++round == rounds) return handle.exit(0);
                                        view->page()->setUrl(QUrl(QString::fromStdString(url)));
                                      });
        });
        // A finished load may be noticed up to about 200 ms late. That does not touch the samples,
        // since the page does its own timing.
        poll->start(200);
        return {};
      });
  auto app = std::move(builder).build(context, platform);
  if (!app) return 1;
  const int code = app->run();

  std::printf("bridge benchmark, %d page loads\n", rounds);
  std::printf("%-12s %8s %10s %10s %10s\n", "series", "samples", "p50 ms", "p99 ms", "mean ms");
  for (const auto& [name, values] : samples) {
    double sum = 0;
    for (double v : values) sum += v;
    std::printf("%-12s %8zu %10.3f %10.3f %10.3f\n", name.c_str(), values.size(),
                percentile(values, 0.5), percentile(values, 0.99),
                sum / static_cast<double>(values.size()));
  }
  // Divides the same percentile of two series: 0.6 ms over 0.4 ms gives 1.50x. Both series must
  // have samples.
  const auto ratio = [&](const char* a, const char* b, double p) {
    return percentile(samples[a], p) / percentile(samples[b], p);
  };
  std::printf("1 KB: p50 %.2fx, p99 %.2fx of the raw echo; 1 MB: p50 %.2fx\n",
              ratio("bridge1k", "raw1k", 0.5), ratio("bridge1k", "raw1k", 0.99),
              ratio("bridge1m", "raw1m", 0.5));
  // Growth is taken between neighbouring marks, so each figure covers one stretch of calls only.
  // Comparing the first 10,000 calls with the second shows whether memory levels off or keeps
  // climbing.
  if (marks.contains("start") && marks.contains("end")) {
    std::printf("main-process private memory over 10,000 bridge calls: %+ld kB (%ld -> %ld kB)\n",
                marks["end"] - marks["start"], marks["start"], marks["end"]);
    std::printf("main-process private memory over 10,000 more: %+ld kB\n",
                marks["end2"] - marks["end"]);
    std::printf("main-process private memory over 100 x 1 MB after them: %+ld kB\n",
                marks["end1m"] - marks["end2"]);
  }
  return code;
}

#include "bridge_bench.moc"

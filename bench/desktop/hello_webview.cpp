// The baseline: the least a Qt WebEngine program does to show a page.
//   bench_hello_webview PAGE.html    the page's file, shown as https://hello.localhost/
//   bench_hello_webview --url URL    the page at URL, with a QWebChannel per window holding
//   `bench`:
//                                    echo(text) answers text, open() opens another window on URL
#include <QApplication>
#include <QFile>
#include <QObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <utility>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 820;

// qwebchannel.js in every page, connected at once as a program with a page bridge has it:
// window.__hello is a promise of the `bench` object.
QWebEngineScript channel_script() {
  QFile file(":/qtwebchannel/qwebchannel.js");
  file.open(QIODevice::ReadOnly);
  QWebEngineScript script;
  script.setName("qwebchannel");
  script.setSourceCode(QString::fromUtf8(file.readAll()) +
                       "\nwindow.__hello = new Promise((resolve) => new QWebChannel("
                       "qt.webChannelTransport, (channel) => resolve(channel.objects.bench)));\n");
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

class Bench : public QObject {
  Q_OBJECT
 public:
  explicit Bench(QUrl url, QObject* parent) : QObject(parent), url_(std::move(url)) {}
  Q_INVOKABLE QString echo(const QString& text) { return text; }
  Q_INVOKABLE void open();

 private:
  QUrl url_;
};

void open_window(const QUrl& url) {
  auto* view = new QWebEngineView;
  view->setAttribute(Qt::WA_DeleteOnClose, true);
  view->setWindowTitle("QOR");
  view->resize(kWidth, kHeight);
  auto* page = new QWebEnginePage(view);
  page->scripts().insert(channel_script());
  auto* channel = new QWebChannel(page);
  channel->registerObject("bench", new Bench(url, page));
  page->setWebChannel(channel);
  QObject::connect(page, &QWebEnginePage::windowCloseRequested, view, &QWidget::close);
  view->setPage(page);
  view->load(url);
  view->show();
}

void Bench::open() {
  open_window(url_);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() > 2 && args[1] == "--url") {
    QApplication::setQuitOnLastWindowClosed(false);
    open_window(QUrl(args[2]));
    return QApplication::exec();
  }
  QWebEngineView view;
  view.setWindowTitle("QOR");
  view.resize(kWidth, kHeight);
  QFile page(argc > 1 ? argv[1] : "");
  page.open(QIODevice::ReadOnly);
  view.setHtml(QString::fromUtf8(page.readAll()), QUrl("https://hello.localhost/"));
  view.show();
  return QApplication::exec();
}

#include "hello_webview.moc"

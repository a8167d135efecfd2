// The baseline: the least a Qt WebEngine program does to show a page.
//   bench_hello_webview PAGE.html
#include <QApplication>
#include <QFile>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle("QOR");
  view.resize(1280, 820);
  QFile page(argc > 1 ? argv[1] : "");
  page.open(QIODevice::ReadOnly);
  view.setHtml(QString::fromUtf8(page.readAll()), QUrl("https://hello.localhost/"));
  view.show();
  return QApplication::exec();
}

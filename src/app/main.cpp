// vantello: the desktop application. Starts the converter window; files
// named on the command line are added to its list.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <clocale>
#include <string>
#include <vector>

#include "app/converter_window.h"
#include "profiles/resource_path.h"
#include "toolkit/memory.h"
#include "toolkit/qt/qt_toolkit.h"

int main(int argc, char** argv) {
  LimitMallocArenas();  // before any thread: memory stays flat from job to job
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Vantello");
  QApplication::setApplicationName("Vantello");
  QApplication::setApplicationVersion("2.3.1");
  // Numbers in the engines' texts are formatted the same in every locale.
  std::setlocale(LC_NUMERIC, "C");

  SetImageFolder(QString::fromStdString(ResourceFolder()) + "/images");
  QApplication::setWindowIcon(ImageNamed("vantello"));

  std::vector<std::string> files;
  std::string destination;
  const QStringList arguments = QApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == "--dest" && i + 1 < arguments.size()) {
      destination = QDir(arguments[++i]).absolutePath().toStdString();
    } else {
      files.push_back(a.toStdString());
    }
  }

  QtServices services;
  ConverterWindow window(services, ProfileFolder(), destination);
  window.show();
  if (!files.empty()) window.AddFiles(files, false);
  return app.exec();
}

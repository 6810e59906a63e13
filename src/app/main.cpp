// vantello: the desktop application. Starts the converter window; files
// named on the command line are added to its list.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>
#include <clocale>
#include <string>
#include <vector>

#include "app/converter_window.h"
#include "profiles/resource_path.h"
#include "toolkit/qt/qt_toolkit.h"

int main(int argc, char** argv) {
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
  // The list is kept in the user's data folder from one start to the next.
  const std::string data_folder =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  ConverterWindow window(services, ProfileFolder(), destination,
                         data_folder.empty() ? std::string() : QueueFilePath(data_folder));
  window.show();
  if (!files.empty()) window.AddFiles(files, false);
  return app.exec();
}

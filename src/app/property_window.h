// The media property window: eight texts of one file, shown above its
// owner's window and centred on it; not modal.
#pragma once

#include <QDialog>

#include "converter_ui/property_texts.h"

class QLabel;

class PropertyWindow : public QDialog {
  Q_OBJECT
 public:
  explicit PropertyWindow(QWidget* owner);
  void ShowMediaInfomation(const PropertyTexts& texts);
  // Centres the window on its owner, keeps it above it and shows it.
  void Present();
  // The texts shown, in window order.
  QStringList Texts() const;

 private:
  QLabel* fields_[8];
};

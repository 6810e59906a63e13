// The media property window: eight texts of one file and a line for each of
// its audio and subtitle tracks, shown above its owner's window and centred
// on it; not modal.
#pragma once

#include <QDialog>

#include "converter_ui/property_texts.h"

class QFormLayout;
class QLabel;

class PropertyWindow : public QDialog {
  Q_OBJECT
 public:
  explicit PropertyWindow(QWidget* owner);
  void ShowMediaInfomation(const PropertyTexts& texts);
  // Centres the window on its owner, keeps it above it and shows it.
  void Present();
  // The eight texts shown, in window order.
  QStringList Texts() const;
  // The labels of the eight texts that are shown ("Video codec:", ...).
  QStringList ShownLabels() const;
  // The track lines shown, as "Audio 1: AAC, 2 channels, 48000 Hz, English".
  QStringList TrackTexts() const;

 private:
  QLabel* fields_[8];
  QFormLayout* form_ = nullptr;    // the eight texts, a row each
  QFormLayout* tracks_ = nullptr;  // a row per track, made anew for each file
};

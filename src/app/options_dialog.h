// The options dialog: the conversion settings of one job (codecs by their
// readable names, constant quality or bit rates, frame rate, size, aspect,
// crop and pad bands, sample rate, channels, volume in percent), a summary
// of what the job will write with the size to expect, and under "Advanced"
// the transcoder command line the job will run, with a Copy button. The
// settings scroll when the screen is smaller than the dialog. Its controls are bound to
// user-defaults keys; the logic (OptionsForm) moves the job's record into the keys and back.
#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <string>

#include "converter_ui/convert_controller.h"
#include "converter_ui/options_form.h"
#include "transcoder/encoder_catalog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProcess;
class QPushButton;
class QBoxLayout;
class QScrollArea;
class QSlider;
class QTemporaryDir;
class QTimer;

class OptionsDialog : public QDialog {
  Q_OBJECT
 public:
  // What the modal run ends with.
  static constexpr int kOK = 100;
  static constexpr int kCancel = 101;

  // Edits `task`'s record (null: nothing selected; the controls show what
  // the keys hold and OK only ends the dialog).
  OptionsDialog(ConvertController& controller, UserDefaults& defaults,
                const std::string& profile_folder, std::shared_ptr<EncodingTask> task,
                QWidget* parent);

  // Centres the dialog on its parent and runs it modally: kOK or kCancel.
  int Run();
  ~OptionsDialog() override;

  // OK: the keys and combos go into the job's record, which the job's next
  // conversion uses (a conversion running now keeps its own copy).
  void OK();
  void Cancel();
  void reject() override { Cancel(); }

  // The colour well was given `colour`.
  void takeColorFrom(const QColor& colour);

  // For the tests and the keyboard: the text field with `tag`, the combos,
  // the command line shown.
  QLineEdit* Field(int tag) const;
  QCheckBox* Check(const char* key) const;
  QComboBox* Choice(const char* key) const;
  QComboBox* videoCodecBox() const { return video_codec_; }
  QComboBox* audioCodecBox() const { return audio_codec_; }
  QComboBox* channelBox() const { return channels_; }
  QPushButton* colourButton() const { return colour_button_; }
  QString padColorText() const;
  // The command line as one line of shell words (what Copy copies).
  QString commandText() const;
  QString summaryText() const;
  QSlider* qualitySlider() const { return quality_; }
  // Whether the constant-quality slider stands in for the bit rate.
  bool qualityShown() const;
  // Whether the codec lists hold every encoder that opens here (they are
  // filled once the encoders have been tried, off the interface thread).
  bool codecsLoaded() const { return codecs_loaded_; }
  // Sizes the dialog for its settings, within its screen.
  void FitScreen();
  // The record the dialog would save now.
  ConversionOption Preview() const;

 private:
  QLineEdit* AddField(int tag, const QString& placeholder);
  QCheckBox* AddCheck(const char* key, const QString& text);
  QComboBox* AddChoice(const char* key, const std::vector<std::string>& items);
  void ShowKeys();
  // Controls that only matter when another is on are enabled with it.
  void UpdateEnabling();
  void UpdateCommand();
  void ChooseColour();
  OptionsCombos Combos() const;
  void FillCodecBox(QComboBox* box, const std::vector<std::string>& names);
  void LoadCodecLists(const std::string& profile_folder);
  encoders::QualityScale ChosenScale() const;
  void LoadQuality();
  void CodecChanged();
  void ShowQualityValue();
  void ShowColour(int32_t colour);
  void ShowCommand();
  void UpdateSummary();
  void StartSample();
  void StopSample();
  void resizeEvent(QResizeEvent* event) override;

  ConvertController& controller_;
  UserDefaults& defaults_;
  std::shared_ptr<EncodingTask> task_;
  ConversionOption record_{};  // the job's record as loaded
  OptionsForm form_;
  OptionsCombos combos_;  // the lists; the selection is read from the boxes
  std::map<int, QLineEdit*> fields_;
  std::map<std::string, QCheckBox*> checks_;
  std::map<std::string, QComboBox*> choices_;
  QComboBox* video_codec_ = nullptr;
  QComboBox* audio_codec_ = nullptr;
  QComboBox* channels_ = nullptr;
  QPushButton* colour_button_ = nullptr;
  QLabel* colour_text_ = nullptr;
  QPlainTextEdit* command_ = nullptr;
  QWidget* video_group_ = nullptr;
  QWidget* audio_group_ = nullptr;
  QComboBox* size_box_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  // Video and Audio side by side, or one above the other on a narrow screen.
  QBoxLayout* columns_ = nullptr;
  QSlider* quality_ = nullptr;
  QLabel* quality_value_ = nullptr;
  QWidget* quality_row_ = nullptr;
  std::vector<QWidget*> quality_widgets_, bit_rate_widgets_;
  encoders::QualityScale scale_;  // of the chosen video encoder
  QWidget* advanced_ = nullptr;
  QLabel* summary_ = nullptr;
  std::vector<std::string> arguments_;  // the command the job would run now
  QString command_line_;
  // The sample encode behind the size of a constant-quality job: the words
  // it runs, and the bytes per second of the last one that ended.
  QTimer* sample_timer_ = nullptr;
  QProcess* sample_ = nullptr;
  std::unique_ptr<QTemporaryDir> sample_dir_;
  std::string sampling_words_, sampled_words_;
  double sampled_rate_ = 0;
  bool codecs_loaded_ = false;
  bool loading_ = true;
  // A size by its common name sets Fit to "at most, keeping the shape";
  // the Fit it replaced, restored when another size is chosen, unless the
  // user chose a Fit meanwhile. -1: Fit is the user's own.
  int fit_before_named_size_ = -1;
};

#include "app/options_dialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "converter_ui/command_line.h"

namespace key = options_key;

namespace {

QStringList Items(const std::vector<std::string>& items) {
  QStringList list;
  for (const std::string& item : items) list << QString::fromStdString(item);
  return list;
}

const std::vector<std::string>& AspectChoices() {
  static const std::vector<std::string> choices = {"Same as source", "4:3", "16:9"};
  return choices;
}

const std::vector<std::string>& SizeFitChoices() {
  static const std::vector<std::string> choices = {
      "Exactly this size", "At most this size, keeping the shape",
      "This frame, the picture kept in shape with bands"};
  return choices;
}

}  // namespace

OptionsDialog::OptionsDialog(ConvertController& controller, UserDefaults& defaults,
                             const std::string& profile_folder, std::shared_ptr<EncodingTask> task,
                             QWidget* parent)
    : QDialog(parent),
      controller_(controller),
      defaults_(defaults),
      task_(std::move(task)),
      form_(defaults) {
  setObjectName("optionsDialog");
  setWindowTitle(tr("Options"));
  setModal(true);
  if (task_) record_ = task_->OptionSnapshot();
  combos_.video_codecs = VideoCodecChoices(record_, profile_folder);
  combos_.audio_codecs = AudioCodecChoices(record_, profile_folder);

  auto* layout = new QVBoxLayout(this);
  if (task_) {
    auto* title = new QLabel(QString::fromStdString(task_->name()), this);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    if (task_->isRunning()) {
      auto* note = new QLabel(
          tr("This file is being converted: the changes apply to its next conversion."), this);
      note->setObjectName("runningNote");
      note->setWordWrap(true);
      layout->addWidget(note);
    }
  }

  auto* columns = new QHBoxLayout;
  layout->addLayout(columns);

  // --- video ---
  auto* video = new QGroupBox(tr("Video"), this);
  video_group_ = video;
  auto* v = new QGridLayout(video);
  int row = 0;
  v->addWidget(AddCheck(key::kDisableVideo, tr("No video")), row++, 0, 1, 4);
  video_codec_ = new QComboBox(video);
  video_codec_->setObjectName("videoCodec");
  video_codec_->addItems(Items(combos_.video_codecs));
  auto* vcodec_label = new QLabel(tr("&Codec:"), video);
  vcodec_label->setBuddy(video_codec_);
  v->addWidget(vcodec_label, row, 0);
  v->addWidget(video_codec_, row++, 1, 1, 3);
  v->addWidget(AddCheck(key::kHighQuality, tr("High quality")), row++, 0, 1, 4);
  QCheckBox* always = AddCheck(key::kAlwaysReencode, tr("Always re-encode"));
  always->setToolTip(
      tr("Encode every stream, also one that already is what the profile asks for "
         "(otherwise copied as it is, much faster and without loss)"));
  v->addWidget(always, row++, 0, 1, 4);
  QCheckBox* burn = AddCheck(key::kBurnSubtitles, tr("Burn in subtitles"));
  burn->setToolTip(
      tr("Draw the subtitles into the picture, for players that show none: a subtitle file "
         "beside the video, else the track that plays by default"));
  v->addWidget(burn, row++, 0, 1, 4);
  v->addWidget(AddCheck(key::kFrameRate, tr("&Frame rate:")), row, 0);
  v->addWidget(AddField(4100, tr("frames/s")), row++, 1);
  v->addWidget(AddCheck(key::kBitRate, tr("&Bit rate:")), row, 0);
  v->addWidget(AddField(4300, tr("kbit/s")), row, 1);
  v->addWidget(new QLabel(tr("Source:"), video), row, 2);
  v->addWidget(AddField(4200, tr("kbit/s")), row++, 3);
  auto* limit_label = new QLabel(tr("Size &limit:"), video);
  QLineEdit* size_limit = AddField(8100, tr("MB"));
  size_limit->setToolTip(
      tr("The largest the output may be, in MB of 1,000,000 bytes (0 for no limit): the video "
         "is encoded in two passes to fill it"));
  limit_label->setBuddy(size_limit);
  v->addWidget(limit_label, row, 0);
  v->addWidget(size_limit, row++, 1);
  v->addWidget(AddCheck(key::kAdvBitRate, tr("Bit-rate levels:")), row, 0);
  {
    auto* levels = new QHBoxLayout;
    levels->addWidget(AddField(4400, ""));
    levels->addWidget(AddField(4500, ""));
    levels->addWidget(AddField(4600, ""));
    v->addLayout(levels, row++, 1, 1, 3);
  }
  auto* size_label = new QLabel(tr("Si&ze:"), video);
  QComboBox* size = AddChoice(key::kOptionResize, FrameSizeChoices());
  size_label->setBuddy(size);
  v->addWidget(size_label, row, 0);
  v->addWidget(size, row++, 1, 1, 3);
  auto* width_label = new QLabel(tr("&Width:"), video);
  QLineEdit* width = AddField(6100, tr("pixels"));
  width_label->setBuddy(width);
  auto* height_label = new QLabel(tr("&Height:"), video);
  QLineEdit* height = AddField(6200, tr("pixels"));
  height_label->setBuddy(height);
  v->addWidget(width_label, row, 0);
  v->addWidget(width, row, 1);
  v->addWidget(height_label, row, 2);
  v->addWidget(height, row++, 3);
  v->addWidget(new QLabel(tr("Fit:"), video), row, 0);
  v->addWidget(AddChoice(key::kSizeFit, SizeFitChoices()), row++, 1, 1, 3);
  v->addWidget(new QLabel(tr("Aspect:"), video), row, 0);
  v->addWidget(AddChoice(key::kOptionAspect, AspectChoices()), row++, 1, 1, 3);
  const auto bands = [&](const char* check_key, const QString& text, int first_tag) {
    v->addWidget(AddCheck(check_key, text), row++, 0, 1, 4);
    const QString sides[] = {tr("Left:"), tr("Right:"), tr("Top:"), tr("Bottom:")};
    for (int i = 0; i < 4; ++i) {
      v->addWidget(new QLabel(sides[i], video), row + i / 2, (i % 2) * 2);
      v->addWidget(AddField(first_tag + 100 * i, tr("pixels")), row + i / 2, (i % 2) * 2 + 1);
    }
    row += 2;
  };
  bands(key::kEnableCrop, tr("Crop"), 7100);
  bands(key::kEnablePad, tr("Pad"), 7500);
  colour_button_ = new QPushButton(tr("Pad C&olour..."), video);
  colour_button_->setObjectName("padColour");
  colour_text_ = new QLabel(video);
  colour_text_->setObjectName("padColourText");
  colour_text_->setTextFormat(Qt::PlainText);
  v->addWidget(colour_button_, row, 0, 1, 2);
  v->addWidget(colour_text_, row++, 2, 1, 2);
  connect(colour_button_, &QPushButton::clicked, this, &OptionsDialog::ChooseColour);
  columns->addWidget(video);

  // --- audio ---
  auto* audio = new QGroupBox(tr("Audio"), this);
  audio_group_ = audio;
  auto* a = new QGridLayout(audio);
  row = 0;
  a->addWidget(AddCheck(key::kDisableAudio, tr("No audio")), row++, 0, 1, 2);
  audio_codec_ = new QComboBox(audio);
  audio_codec_->setObjectName("audioCodec");
  audio_codec_->addItems(Items(combos_.audio_codecs));
  auto* acodec_label = new QLabel(tr("Co&dec:"), audio);
  acodec_label->setBuddy(audio_codec_);
  a->addWidget(acodec_label, row, 0);
  a->addWidget(audio_codec_, row++, 1);
  channels_ = new QComboBox(audio);
  channels_->setObjectName("audioChannels");
  channels_->addItems(Items(ChannelChoices()));
  a->addWidget(new QLabel(tr("Channels:"), audio), row, 0);
  a->addWidget(channels_, row++, 1);
  a->addWidget(AddCheck(key::kOptionSampleRate, tr("&Sample rate:")), row, 0);
  a->addWidget(AddField(5100, tr("Hz")), row++, 1);
  a->addWidget(AddCheck(key::kOptionBitRate, tr("Bit &rate:")), row, 0);
  a->addWidget(AddField(5200, tr("kbit/s")), row++, 1);
  a->addWidget(AddCheck(key::kAudioCustomVolume, tr("&Volume:")), row, 0);
  a->addWidget(AddField(5300, tr("256 = unchanged")), row++, 1);
  a->setRowStretch(row, 1);
  columns->addWidget(audio, 0);

  for (QComboBox* box : {video_codec_, audio_codec_, channels_}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this] { UpdateCommand(); });
  }

  // --- the command line ---
  layout->addWidget(new QLabel(tr("Command line:"), this));
  command_ = new QPlainTextEdit(this);
  command_->setObjectName("commandLine");
  command_->setReadOnly(true);
  command_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  command_->setFixedHeight(command_->fontMetrics().lineSpacing() * 4 + 12);
  command_->setFocusPolicy(Qt::ClickFocus);
  layout->addWidget(command_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::OK);
  connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::Cancel);
  layout->addWidget(buttons);

  // The record goes into the keys, and the controls show the keys.
  form_.InitOptionsWnd(task_ ? &record_ : nullptr, &combos_);
  if (task_) {
    video_codec_->setCurrentIndex(combos_.video_codec);
    audio_codec_->setCurrentIndex(combos_.audio_codec);
    channels_->setCurrentIndex(combos_.audio_channel);
  }
  ShowKeys();
  loading_ = false;
  UpdateCommand();
}

QLineEdit* OptionsDialog::AddField(int tag, const QString& placeholder) {
  auto* field = new QLineEdit(this);
  field->setObjectName(QString("field%1").arg(tag));
  field->setProperty("tag", tag);
  field->setPlaceholderText(placeholder);
  field->setMinimumWidth(70);
  fields_[tag] = field;
  // Every change counts, also before the field ends editing.
  connect(field, &QLineEdit::textChanged, this, [this, tag](const QString& text) {
    if (loading_) return;
    form_.controlTextDidChange(tag, text.toStdString());
    UpdateCommand();
  });
  return field;
}

QCheckBox* OptionsDialog::AddCheck(const char* key, const QString& text) {
  auto* check = new QCheckBox(text, this);
  check->setObjectName(key);
  checks_[key] = check;
  connect(check, &QCheckBox::toggled, this, [this, key](bool on) {
    if (loading_) return;
    for (const OptionKey& k : OptionKeys()) {
      if (std::string(k.key) != key) continue;
      if (k.type == OptionKeyType::kBool) {
        defaults_.SetBool(key, on);
      } else {
        defaults_.SetInt(key, on ? 1 : 0);
      }
    }
    UpdateCommand();
  });
  return check;
}

QComboBox* OptionsDialog::AddChoice(const char* key, const std::vector<std::string>& items) {
  auto* box = new QComboBox(this);
  box->setObjectName(key);
  box->addItems(Items(items));
  choices_[key] = box;
  connect(box, &QComboBox::currentIndexChanged, this, [this, key](int index) {
    if (loading_ || index < 0) return;
    defaults_.SetInt(key, index);
    UpdateCommand();
  });
  return box;
}

void OptionsDialog::ShowKeys() {
  for (const auto& [name, check] : checks_) {
    for (const OptionKey& k : OptionKeys()) {
      if (name != k.key) continue;
      check->setChecked(k.type == OptionKeyType::kBool ? defaults_.GetBool(name)
                                                       : defaults_.GetInt(name) == 1);
    }
  }
  for (const auto& [tag, field] : fields_) {
    const OptionKey* k = KeyForTag(tag);
    if (k->type == OptionKeyType::kFloat) {
      // As the 32-bit value it stands for, without the widening's digits.
      field->setText(QString::number(static_cast<float>(defaults_.GetDouble(k->key)), 'g', 7));
    } else {
      field->setText(QString::number(defaults_.GetInt(k->key)));
    }
  }
  for (const auto& [name, box] : choices_) {
    const int value = defaults_.GetInt(name);
    box->setCurrentIndex(value >= 0 && value < box->count() ? value : -1);
  }
  colour_text_->setText(QString::fromStdString(defaults_.GetString(key::kPadColor)));
  const int32_t c = form_.color();
  colour_button_->setIcon([&] {
    QPixmap swatch(16, 16);
    swatch.fill(QColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff));
    return QIcon(swatch);
  }());
}

OptionsCombos OptionsDialog::Combos() const {
  OptionsCombos combos = combos_;
  combos.video_codec = video_codec_->currentIndex();
  combos.audio_codec = audio_codec_->currentIndex();
  combos.audio_channel = channels_->currentIndex();
  return combos;
}

ConversionOption OptionsDialog::Preview() const {
  ConversionOption record = record_;
  form_.SaveOptions(Combos(), &record);
  return record;
}

void OptionsDialog::UpdateEnabling() {
  const auto on = [this](const char* name) { return Check(name)->isChecked(); };
  const int resize = Choice(key::kOptionResize)->currentIndex();
  const bool video = !on(key::kDisableVideo), audio = !on(key::kDisableAudio);
  for (QWidget* child : video_group_->findChildren<QWidget*>()) {
    if (child != Check(key::kDisableVideo)) child->setEnabled(video);
  }
  for (QWidget* child : audio_group_->findChildren<QWidget*>()) {
    if (child != Check(key::kDisableAudio)) child->setEnabled(audio);
  }
  if (video) {
    Field(4100)->setEnabled(on(key::kFrameRate));
    Field(4300)->setEnabled(on(key::kBitRate));
    for (int tag : {4400, 4500, 4600}) Field(tag)->setEnabled(on(key::kAdvBitRate));
    for (int tag : {6100, 6200}) Field(tag)->setEnabled(resize == 9);
    Choice(key::kSizeFit)->setEnabled(resize >= 1 && resize <= 9);
    for (int tag : {7100, 7200, 7300, 7400}) Field(tag)->setEnabled(on(key::kEnableCrop));
    for (int tag : {7500, 7600, 7700, 7800}) Field(tag)->setEnabled(on(key::kEnablePad));
    colour_button_->setEnabled(on(key::kEnablePad));
  }
  if (audio) {
    Field(5100)->setEnabled(on(key::kOptionSampleRate));
    Field(5200)->setEnabled(on(key::kOptionBitRate));
    Field(5300)->setEnabled(on(key::kAudioCustomVolume));
  }
}

void OptionsDialog::UpdateCommand() {
  if (loading_ || !command_) return;
  UpdateEnabling();
  if (!task_) {
    command_->setPlainText(QString());
    return;
  }
  command_->setPlainText(
      QString::fromStdString(CommandLineText(PlannedArguments(controller_, *task_, Preview()))));
}

QString OptionsDialog::commandText() const {
  return command_->toPlainText();
}

QString OptionsDialog::padColorText() const {
  return colour_text_->text();
}

QLineEdit* OptionsDialog::Field(int tag) const {
  const auto it = fields_.find(tag);
  return it == fields_.end() ? nullptr : it->second;
}

QCheckBox* OptionsDialog::Check(const char* key) const {
  const auto it = checks_.find(key);
  return it == checks_.end() ? nullptr : it->second;
}

QComboBox* OptionsDialog::Choice(const char* key) const {
  const auto it = choices_.find(key);
  return it == choices_.end() ? nullptr : it->second;
}

void OptionsDialog::takeColorFrom(const QColor& colour) {
  form_.takeColorFrom(colour.redF(), colour.greenF(), colour.blueF());
  colour_text_->setText(QString::fromStdString(defaults_.GetString(key::kPadColor)));
  QPixmap swatch(16, 16);
  swatch.fill(colour);
  colour_button_->setIcon(QIcon(swatch));
  UpdateCommand();
}

void OptionsDialog::ChooseColour() {
  const int32_t c = form_.color();
  const QColor chosen = QColorDialog::getColor(
      QColor::fromRgbF(((c >> 16) & 0xff) / 255.0F, ((c >> 8) & 0xff) / 255.0F, (c & 0xff) / 255.0F,
                       1.0F),
      this, tr("Pad Colour"));
  if (chosen.isValid()) takeColorFrom(chosen);
}

int OptionsDialog::Run() {
  adjustSize();
  if (QWidget* owner = parentWidget()) {
    const QRect frame = owner->frameGeometry();
    QPoint at(frame.x() + (frame.width() - width()) / 2,
              frame.y() + (frame.height() - height()) / 2);
    // Taller than a small converter window, it still opens on the screen.
    if (const QScreen* screen = owner->screen()) {
      const QRect room = screen->availableGeometry();
      at.setX(std::max(room.left(), std::min(at.x(), room.right() - width())));
      at.setY(std::max(room.top(), std::min(at.y(), room.bottom() - height())));
    }
    move(at);
  }
  raise();
  activateWindow();
  return exec();
}

void OptionsDialog::OK() {
  if (task_) {
    ConversionOption record = Preview();
    task_->setOutputOption(&record);
  }
  done(kOK);
}

void OptionsDialog::Cancel() {
  done(kCancel);
}

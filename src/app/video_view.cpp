#include "app/video_view.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "player/display.h"
#include "player/player.h"
#include "toolkit/qt/queued_call.h"

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
  setObjectName("videoView");
  // Every pixel is painted: the picture and black around it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(16, 16);
  setFocusPolicy(Qt::NoFocus);
}

VideoView::~VideoView() = default;

bool VideoView::SetVideoMode(int /*width*/, int /*height*/, bool /*full_screen*/,
                             int* surface_width, int* surface_height, std::string* /*error*/) {
  // The view's size is the player window's business (its size commands,
  // the user, full screen): the engine draws into the view as it is, and
  // hears of every later size through its resize event.
  *surface_width = std::max(width(), 2);
  *surface_height = std::max(height(), 2);
  shown_ops_.clear();
  update();
  return true;
}

void VideoView::SetCaption(const std::string& title, const std::string& /*icon_title*/) {
  if (QWidget* w = window()) w->setWindowTitle(QString::fromStdString(title));
}

bool VideoView::Convert(const AVFrame* picture, int width, int height) {
  // image_ shows the scaler's buffer, which a new size replaces.
  if (image_.width() != width || image_.height() != height) image_ = QImage();
  const uint8_t* bits = scaler_.Scale(picture, width, height);
  if (!bits) {
    image_ = QImage();
    return false;
  }
  image_ = QImage(bits, width, height, RgbScaler::Stride(width), QImage::Format_RGB32);
  return !image_.isNull();
}

void VideoView::DrawPicture(const AVFrame* picture, PlayerRect rect) {
  DrawPictureRotated(picture, rect, 0);
}

void VideoView::DrawPictureRotated(const AVFrame* picture, PlayerRect rect, int rotation) {
  if (!picture || rect.w <= 0 || rect.h <= 0) return;
  // Converted and scaled in one pass to the size it takes on screen (before
  // a quarter turn, the other shape), then painted without scaling.
  const bool quarter = rotation == 90 || rotation == 270;
  if (!Convert(picture, quarter ? rect.h : rect.w, quarter ? rect.w : rect.h)) return;
  Op op;
  op.picture = true;
  op.rect = QRect(rect.x, rect.y, rect.w, rect.h);
  op.rotation = rotation;
  ops_.push_back(op);
  ++pictures_drawn_;
}

void VideoView::FillRect(PlayerRect rect, PlayerColor color) {
  Op op;
  op.rect = QRect(rect.x, rect.y, rect.w, rect.h);
  op.color = QColor(color.r, color.g, color.b);
  ops_.push_back(op);
}

void VideoView::Present() {
  shown_ops_.swap(ops_);
  ops_.clear();
  update();
}

void VideoView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // Each pixel is painted once: the fills and the black ground only where
  // no picture comes over them (a full-screen picture is most of the view,
  // and filling it first cost as much as drawing it).
  QRegion pictures;
  if (!image_.isNull()) {
    for (const Op& op : shown_ops_)
      if (op.picture) pictures += op.rect;
  }
  QRegion ground = QRegion(rect()) - pictures;
  for (const Op& op : shown_ops_)
    if (!op.picture) ground -= op.rect;
  for (const QRect& part : ground) painter.fillRect(part, Qt::black);
  for (const Op& op : shown_ops_) {
    if (!op.picture) {
      for (const QRect& part : QRegion(op.rect) - pictures) painter.fillRect(part, op.color);
      continue;
    }
    if (image_.isNull()) continue;
    if (op.rotation == 0) {
      painter.drawImage(op.rect.topLeft(), image_);
      continue;
    }
    painter.save();
    painter.translate(op.rect.center() + QPointF(0.5, 0.5));
    painter.rotate(op.rotation);
    painter.drawImage(QPointF(-image_.width() / 2.0, -image_.height() / 2.0), image_);
    painter.restore();
  }
}

void VideoView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // What was shown was for the old size; the engine draws it again.
  shown_ops_.clear();
  if (!player_) return;
  PlayerEvent resize;
  resize.type = kPlayerResize;
  resize.width = std::max(width(), 2);
  resize.height = std::max(height(), 2);
  player_->HandleEvent(resize);
}

void VideoView::PressKey(int key) {
  if (!player_) return;
  PlayerEvent down;
  down.type = kPlayerKeyDown;
  down.key = key;
  player_->HandleEvent(down);
}

void VideoView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && double_click_) double_click_();
}

bool VideoView::WakeUp() {
  try {
    return PostQueued(this, [this] {
      if (player_) player_->HandlePendingEvents();
    });
  } catch (...) {
    return false;  // engine threads call this: nothing may escape
  }
}

void VideoView::ArmRefreshTimer(std::shared_ptr<VideoState> is, int ms) {
  try {
    auto arm = [this, is = std::move(is), ms] {
      QTimer::singleShot(std::max(ms, 0), Qt::PreciseTimer, this, [this, is] {
        if (!player_) return;
        PlayerEvent refresh;
        refresh.type = kPlayerRefreshEvent;
        refresh.is = is;
        player_->HandleEvent(refresh);
      });
    };
    if (QThread::currentThread() == thread()) {
      arm();
    } else {
      PostQueued(this, std::move(arm));
    }
  } catch (...) {
    // Nothing may leave an engine thread; the refresh is lost.
  }
}

bool VideoView::WaitEvent(PlayerEvent* /*event*/) {
  return false;  // Qt's event loop delivers the events
}

void VideoView::Exit(int status) {
  // A file that failed ends here too: the application goes on.
  const bool failure = failure_pending_;
  failure_pending_ = false;
  if (failure || status != 0) return;
  // The user's quit (the engine's quit key or event): the application's
  // quit path, once the engine's event is over.
  if (quit_) QTimer::singleShot(0, this, [this] { quit_(); });
}

void VideoView::FileEnded(const PlayerEnd& end) {
  if (end.reason == PlayerEndReason::kFailure) failure_pending_ = true;
  if (file_ended_) file_ended_(end);
}

void VideoView::SoundDevice(const std::string& filename, bool opened, const std::string& error) {
  if (sound_device_) sound_device_(filename, opened, error);
}

bool VideoView::UsableArea(int* width, int* height) {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return false;
  const QRect area = s->availableGeometry();
  *width = area.width();
  *height = area.height();
  return *width > 0 && *height > 0;
}

/*
 * Paints the source list's percentage cells and drives the profile and quality pop-ups. The
 * delegate reads a row's percentage from the model at each paint and leaves the drawing to the
 * widget's style. The pop-ups are filled through setter calls and report a user's pick through a
 * signal, so filling or selecting from code sends nothing back. SetItems rebuilds the profile menu
 * whole, while ShowCurrent changes just the button's face and the menu's current entry.
 */
#include "app/converter_widgets.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include "app/task_table_model.h"
#include "toolkit/qt/qt_toolkit.h"

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  cell.text.clear();
  // The row's background (selected or not) first, then the bar inside it.
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);
  // A missing value reads as 0 and one outside the range is pulled to its nearer end, so 130 draws
  // a full bar labelled 100%.
  const int percent = std::clamp(index.data(TaskTableModel::kProgressRole).toInt(), 0, 100);
  QStyleOptionProgressBar bar;
  bar.rect = option.rect.adjusted(3, 3, -3, -3);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent;
  bar.text = QString::number(percent) + "%";
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  // Styles take the bar's direction from this flag; without it the bar may be drawn upright.
  bar.state = option.state | QStyle::State_Horizontal;
  bar.palette = option.palette;
  bar.fontMetrics = option.fontMetrics;
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

ProfileButton::ProfileButton(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setMenu(menu_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setObjectName("profileButton");
}

void ProfileButton::SetItems(const std::vector<ProfileMenuItem>& items) {
  // Clearing the menu deletes the actions it owns, so current_ must be nulled along with it.
  // Otherwise ShowCurrent could write to a deleted action when the new items hold no current
  // entry.
  menu_->clear();
  current_ = nullptr;
  entries_.clear();
  for (const ProfileMenuItem& item : items) {
    if (item.kind == ProfileMenuItem::Kind::kCurrent) {
      // Item 0 shows the current profile and does nothing when chosen.
      current_ = menu_->addAction(ImageNamed(item.image), QString::fromStdString(item.title));
      current_->setEnabled(false);
      menu_->addSeparator();
      continue;
    }
    if (item.kind != ProfileMenuItem::Kind::kGroup) continue;
    QMenu* group = menu_->addMenu(ImageNamed(item.image), QString::fromStdString(item.title));
    for (const ProfileMenuItem& entry : item.submenu) {
      if (entry.kind == ProfileMenuItem::Kind::kSeparator) {
        group->addSeparator();
        continue;
      }
      // Entries carry their group's image.
      ProfileMenuItem chosen = entry;
      if (chosen.image.empty()) chosen.image = item.image;
      QAction* action =
          group->addAction(ImageNamed(chosen.image), QString::fromStdString(chosen.title));
      // The lambda holds its own copy of the entry, image included, so it does not depend on the
      // caller's items still existing.
      connect(action, &QAction::triggered, this, [this, chosen] { emit profileChosen(chosen); });
    }
  }
  // The button's face comes from the first item; an empty list leaves the former icon and text in
  // place.
  if (!items.empty()) ShowCurrent(items.front());
}

void ProfileButton::ShowCurrent(const ProfileMenuItem& current) {
  const QIcon icon = ImageNamed(current.image);
  const QString title = QString::fromStdString(current.title);
  setIcon(icon);
  setText(title);
  setToolTip(QString::fromStdString(current.profile_path));
  if (current_) {
    current_->setIcon(icon);
    current_->setText(title);
  }
}

QualityBox::QualityBox(QWidget* parent) : QComboBox(parent) {
  setObjectName("qualityBox");
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  connect(this, &QComboBox::activated, this,
          [this](int index) { emit qualityChosen(itemText(index).toStdString()); });
}

void QualityBox::SetQualities(const std::vector<std::string>& qualities) {
  clear();
  for (const std::string& q : qualities) addItem(QString::fromStdString(q));
  if (count() > 0) setCurrentIndex(0);
}

void QualityBox::SelectQuality(const std::string& quality) {
  // An unknown quality gives -1 and leaves the present choice as it is.
  const int index = findText(QString::fromStdString(quality));
  if (index >= 0) setCurrentIndex(index);
}

// The converter window's own controls: the progress cell of the source list,
// the profile pop-up (a button with a menu of group submenus) and the
// quality pop-up.
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "profiles/profile_menu.h"

class QMenu;

// Draws the row's percentage as a progress bar.
class ProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

// The profile pop-up: shows the current profile (item 0) with its icon; its
// menu holds item 0 and one submenu per group.
class ProfileButton : public QToolButton {
  Q_OBJECT
 public:
  explicit ProfileButton(QWidget* parent = nullptr);
  // Builds the menu from the model's items.
  void SetItems(const std::vector<ProfileMenuItem>& items);
  // Item 0 shows `current`.
  void ShowCurrent(const ProfileMenuItem& current);
  QMenu* profileMenu() const { return menu_; }

 signals:
  // The user chose an entry of a group.
  void profileChosen(const ProfileMenuItem& entry);

 private:
  QMenu* menu_;
  QAction* current_ = nullptr;  // item 0
  std::vector<ProfileMenuItem> entries_;
};

// The quality pop-up. Refilling it never counts as the user's choice: only
// `activated` (a choice by the user) reaches the jobs.
class QualityBox : public QComboBox {
  Q_OBJECT
 public:
  explicit QualityBox(QWidget* parent = nullptr);
  void SetQualities(const std::vector<std::string>& qualities);
  void SelectQuality(const std::string& quality);

 signals:
  void qualityChosen(const std::string& quality);
};

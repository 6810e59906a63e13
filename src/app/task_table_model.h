// The source list's table model: an adapter over the controller's task
// list. Rows follow the list; a reload compares every row with what the
// view last saw and announces only what changed (rows appended or removed,
// or dataChanged for the rows whose texts or progress moved), so the
// selection and the scroll position survive the twice-a-second progress
// updates.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <vector>

#include "jobs/encoding_task.h"

class ConvertController;

class TaskTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column {
    kCheck,
    kName,
    kDuration,
    kSize,
    kProfile,
    kQuality,
    kStatus,
    kTimeLeft,  // the running job's speed and time left
    kProgress,
    kColumns
  };
  // The role the progress delegate reads: the percentage, 0 to 100.
  static constexpr int kProgressRole = Qt::UserRole + 1;

  explicit TaskTableModel(ConvertController& controller, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // Brings the rows up to date with the controller's list.
  void Reload();
  std::shared_ptr<EncodingTask> TaskAt(int row) const;

 signals:
  // A row's check box was toggled by the user.
  void checksChanged();

 private:
  // What a row showed when last announced.
  struct RowState {
    std::string status, profile, quality, name, time_left;
    int progress = 0;
    bool checked = false;
    bool operator==(const RowState&) const = default;
  };
  RowState StateOf(const EncodingTask& task) const;

 public:
  // What the time-left column shows for a job: "2.3x, 0:01:05 left" while
  // it converts (not paused) and its pace is known, else nothing.
  static std::string TimeLeftText(const EncodingTask& task, bool paused);

 private:
  ConvertController& controller_;
  std::vector<std::shared_ptr<EncodingTask>> rows_;  // interface thread
  std::vector<RowState> shown_;                      // interface thread
};

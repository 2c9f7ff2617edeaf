#pragma once
// The state the installation window's layout is bound to: the progress rows and the
// downloaded-bytes counter. Touched on the UI thread only.
#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "ui/download_item.h"
#include "update/status/update_status_handler.h"

namespace zelvo {

// The rows, in the order they were created. The one role, "item", is the row's DownloadItem,
// whose own change signals drive the row's bindings.
class DownloadList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ItemRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // First row whose key equals `key` exactly; null when there is none.
    DownloadItem* Find(const QString& key) const;
    void Append(DownloadItem* item);  // takes ownership
    // Removes the first row with `key`; false when there is none.
    bool Remove(const QString& key);
    DownloadItem* At(int row) const { return items_.at(row); }
    int Count() const { return static_cast<int>(items_.size()); }

private:
    std::vector<DownloadItem*> items_;
};

class InstallationViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(zelvo::DownloadList* Downloads READ Downloads CONSTANT)
    Q_PROPERTY(qint64 TotalBytes READ TotalBytes WRITE SetTotalBytes NOTIFY TotalBytesChanged)
    Q_PROPERTY(bool HasVisibleDownloadBytes READ HasVisibleDownloadBytes WRITE SetHasVisibleDownloadBytes
                   NOTIFY HasVisibleDownloadBytesChanged)
    Q_PROPERTY(QString DownloadedBytes READ DownloadedBytes NOTIFY DownloadedBytesChanged)

public:
    explicit InstallationViewModel(QObject* parent = nullptr);

    DownloadList* Downloads() { return &downloads_; }
    const DownloadList& Rows() const { return downloads_; }

    qint64 TotalBytes() const { return totalBytes_; }
    void SetTotalBytes(qint64 value);
    bool HasVisibleDownloadBytes() const { return hasVisibleDownloadBytes_; }
    void SetHasVisibleDownloadBytes(bool value);
    // "<sum of the rows' bytes> of <TotalBytes>", computed on every read.
    QString DownloadedBytes() const;

    // Creates the row of a download or updates it (and then refreshes the counter).
    void UpdateProgress(const QString& key, const QString& title, double progress,
                        const DownloadProgressWithNameArgs& args);
    // Adds an indeterminate row unless `key` already has one.
    void CreateIntermediate(const QString& key, const QString& title);
    // Removes the row of `key`, if any.
    void CompleteD(const QString& key);

signals:
    void TotalBytesChanged();
    void HasVisibleDownloadBytesChanged();
    void DownloadedBytesChanged();

private:
    DownloadList downloads_;
    qint64 totalBytes_ = 0;
    bool hasVisibleDownloadBytes_ = false;
};

// "12.345%": three decimals, "." as decimal point.
QString PercentText(double progress);

}  // namespace zelvo

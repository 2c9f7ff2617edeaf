/*
 * Turns activity reports into list rows and byte totals for the bound layout. UpdateProgress looks
 * a row up by key: a known one is changed in place and its item's signals refresh the view, an
 * unknown one raises the total and is appended. The downloaded sum is not stored but added up on
 * reading, so whoever changes a row's bytes has to emit its signal.
 */
#include "ui/installation_view_model.h"

#include <fmt/format.h>

#include "ui/string_ex.h"

namespace zelvo {

int DownloadList::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : Count();
}

QVariant DownloadList::data(const QModelIndex& index, int role) const {
    if (role != ItemRole || !index.isValid() || index.row() >= Count()) return {};
    return QVariant::fromValue(static_cast<QObject*>(items_[index.row()]));
}

QHash<int, QByteArray> DownloadList::roleNames() const {
    return {{ItemRole, "item"}};
}

DownloadItem* DownloadList::Find(const QString& key) const {
    for (auto* item : items_)
        if (item->Key() == key) return item;
    return nullptr;
}

void DownloadList::Append(DownloadItem* item) {
    item->setParent(this);
    // First and last new row are both the count before the insertion: with two rows present, the
    // new one is row 2. The view must be told before the vector changes.
    beginInsertRows({}, Count(), Count());
    items_.push_back(item);
    endInsertRows();
}

bool DownloadList::Remove(const QString& key) {
    for (int row = 0; row < Count(); ++row) {
        if (items_[row]->Key() != key) continue;
        beginRemoveRows({}, row, row);
        DownloadItem* item = items_[row];
        items_.erase(items_.begin() + row);
        endRemoveRows();
        // The view may still hold the delegate for a moment; let the event loop free the row.
        item->deleteLater();
        return true;
    }
    return false;
}

// The list is both a member and a child of this object. Members are destroyed before the QObject
// base, so it has left the child list before the base deletes its children.
InstallationViewModel::InstallationViewModel(QObject* parent) : QObject(parent), downloads_(this) {}

void InstallationViewModel::SetTotalBytes(qint64 value) {
    if (totalBytes_ == value) return;
    totalBytes_ = value;
    emit TotalBytesChanged();
}

void InstallationViewModel::SetHasVisibleDownloadBytes(bool value) {
    if (hasVisibleDownloadBytes_ == value) return;
    hasVisibleDownloadBytes_ = value;
    emit HasVisibleDownloadBytesChanged();
}

QString InstallationViewModel::DownloadedBytes() const {
    qint64 downloaded = 0;
    for (int row = 0; row < downloads_.Count(); ++row) downloaded += downloads_.At(row)->CurrentDownloadedBytes();
    return QString::fromStdString(StringEx::FormatBytes(downloaded) + " of " + StringEx::FormatBytes(totalBytes_));
}

void InstallationViewModel::UpdateProgress(const QString& key, const QString& title, double progress,
                                           const DownloadProgressWithNameArgs& args) {
    if (auto* row = downloads_.Find(key)) {
        row->SetKey(key);
        row->SetTitle(title);
        row->SetProgress(progress);
        row->SetProgressText(PercentText(progress));
        row->SetCurrentDownloadedBytes(args.BytesReceived);
        emit DownloadedBytesChanged();
        return;
    }
    // A new row counts its total but shows nothing received yet, whatever the report says.
    SetTotalBytes(totalBytes_ + args.TotalBytes);
    auto* row = new DownloadItem(key);
    row->SetTitle(title);
    row->SetProgress(progress);
    row->SetProgressText(QStringLiteral("0%"));
    downloads_.Append(row);
}

void InstallationViewModel::CreateIntermediate(const QString& key, const QString& title) {
    if (downloads_.Find(key)) return;
    auto* row = new DownloadItem(key);
    row->SetTitle(title);
    row->SetProgressText(QStringLiteral("..."));
    row->SetIsIntermediate(true);
    downloads_.Append(row);
}

void InstallationViewModel::CompleteD(const QString& key) {
    downloads_.Remove(key);
}

// Rounds to three decimals, so 12.3456 becomes "12.346%"; not-a-number gives "nan%".
QString PercentText(double progress) {
    return QString::fromStdString(fmt::format("{:.3f}%", progress));
}

}  // namespace zelvo

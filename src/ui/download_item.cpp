#include "ui/download_item.h"

#include "ui/status/update_status_handler.h"

namespace zelvo {

DownloadItem::DownloadItem(QString key, QObject* parent) : QObject(parent), key_(std::move(key)) {}

void DownloadItem::SetTitle(const QString& title) {
    title_ = title;
    emit TitleChanged();
}

void DownloadItem::SetIsIntermediate(bool value) {
    if (isIntermediate_ == value) return;
    isIntermediate_ = value;
    emit IsIntermediateChanged();
}

void DownloadItem::SetProgress(double value) {
    if (SameDouble(progress_, value)) return;
    progress_ = value;
    emit ProgressChanged();
}

void DownloadItem::SetProgressText(const QString& text) {
    if (text.isEmpty()) return;
    progressText_ = text;
    emit ProgressTextChanged();
}

void DownloadItem::SetCurrentDownloadedBytes(double value) {
    if (SameDouble(currentDownloadedBytes_, value)) return;
    currentDownloadedBytes_ = value;
    emit CurrentDownloadedBytesChanged();
}

}  // namespace zelvo

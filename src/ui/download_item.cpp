/*
 * Holds the values behind one progress row; the setters here store a value before emitting its
 * signal, so a slot that reads the property back sees the new one.
 */
#include "ui/download_item.h"

#include <cmath>

namespace zelvo {

DownloadItem::DownloadItem(QString key, QObject* parent) : QObject(parent), key_(std::move(key)) {}

void DownloadItem::SetTitle(const QString& title) {
    title_ = title;
    emit TitleChanged();
}

void DownloadItem::SetIsIntermediate(bool value) {
    // An equal value returns before the signal, so repeated calls do not make the bindings
    // evaluate again.
    if (isIntermediate_ == value) return;
    isIntermediate_ = value;
    emit IsIntermediateChanged();
}

void DownloadItem::SetProgress(double value) {
    // Not-a-number equals itself here, so a row that shows it is not touched again.
    if (progress_ == value || (std::isnan(progress_) && std::isnan(value))) return;
    progress_ = value;
    emit ProgressChanged();
}

void DownloadItem::SetProgressText(const QString& text) {
    if (text.isEmpty()) return;
    progressText_ = text;
    emit ProgressTextChanged();
}

void DownloadItem::SetCurrentDownloadedBytes(qint64 value) {
    if (currentDownloadedBytes_ == value) return;
    currentDownloadedBytes_ = value;
    emit CurrentDownloadedBytesChanged();
}

}  // namespace zelvo

#pragma once
// One progress row of the installation window.
#include <QObject>
#include <QString>

namespace zelvo {

class DownloadItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Key READ Key)
    Q_PROPERTY(QString Title READ Title NOTIFY TitleChanged)
    Q_PROPERTY(bool IsIntermediate READ IsIntermediate NOTIFY IsIntermediateChanged)
    Q_PROPERTY(double Progress READ Progress NOTIFY ProgressChanged)
    Q_PROPERTY(QString ProgressText READ ProgressText NOTIFY ProgressTextChanged)
    Q_PROPERTY(qint64 CurrentDownloadedBytes READ CurrentDownloadedBytes NOTIFY CurrentDownloadedBytesChanged)

public:
    explicit DownloadItem(QString key, QObject* parent = nullptr);

    const QString& Key() const { return key_; }
    const QString& Title() const { return title_; }
    bool IsIntermediate() const { return isIntermediate_; }
    double Progress() const { return progress_; }
    const QString& ProgressText() const { return progressText_; }
    qint64 CurrentDownloadedBytes() const { return currentDownloadedBytes_; }

    // The key is never shown, so changing it notifies nobody.
    void SetKey(const QString& key) { key_ = key; }
    // Notifies on every assignment, also of an equal title.
    void SetTitle(const QString& title);
    void SetIsIntermediate(bool value);
    void SetProgress(double value);
    // An empty text is ignored: a row never loses its text once it has one.
    void SetProgressText(const QString& text);
    void SetCurrentDownloadedBytes(qint64 value);

signals:
    void TitleChanged();
    void IsIntermediateChanged();
    void ProgressChanged();
    void ProgressTextChanged();
    void CurrentDownloadedBytesChanged();

private:
    QString key_;
    QString title_;
    bool isIntermediate_ = false;
    double progress_ = 0;
    QString progressText_;
    qint64 currentDownloadedBytes_ = 0;
};

}  // namespace zelvo

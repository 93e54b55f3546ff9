#pragma once

#include <QMainWindow>
#include <QPoint>
#include <string>

class QThread;
struct UpdaterUi;

// The launcher's only main window and the hub of the system: it owns the form, the download
// worker and its thread and the news panel window, and wires them together. Slot bodies live
// with their subsystem (app/, update/, webpanel/, settings/); each calls a small unit of the
// core library.
class Updater : public QMainWindow
{
    Q_OBJECT

public:
    explicit Updater(QWidget *parent = nullptr);
    ~Updater() override;

    // Keeps the news panel window over the banner rectangle.
    void PlaceWebPanel();

public slots:
    int FindProcessId(const std::wstring &processName);
    void LaunchGame();
    void SetUserMessage(QString message);

private slots:
    void OnExit();
    void OnMinimize();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void stopWorker();

    UpdaterUi *ui = nullptr;
    QWidget *webPanel = nullptr;
    QThread *workerThread = nullptr;
    QPoint dragOffset;
};

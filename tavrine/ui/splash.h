// The start-up screen of window mode: the picture with a progress bar, its percentage, the
// current step ("Loading: <step>") and the tool's version. GUI thread only.
#pragma once

#include <QSplashScreen>
#include <QString>

class splash : public QSplashScreen {
    Q_OBJECT
    // What the screen shows now, for anything that watches the start from outside.
    Q_PROPERTY(QString label READ label)
    Q_PROPERTY(quint64 value READ value)
    Q_PROPERTY(quint64 total READ total)

public:
    splash();
    ~splash() override;

    // Stores the step and paints it before returning (pending events are processed).
    void show_progress(const QString& text, quint64 value, quint64 total);

    // "Loading: <text>" while value < total, else the text alone.
    QString label() const;
    quint64 value() const { return value_; }
    quint64 total() const { return total_; }
    // How much of the bar is filled, 0 to 1; 0 while total is 0 (before the first step).
    float fraction() const;

protected:
    void drawContents(QPainter* painter) override;

private:
    QString text_;
    quint64 value_ = 0;
    quint64 total_ = 0;
};

// Colours scripts of the command language line by line: comments, the command word, options
// (--name=value), output lines (^...), assignments and ${variable} references, later rules
// painting over earlier ones. No state runs across lines. GUI thread only.
#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QVector>

class codehighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    struct highlighting_rule {
        QRegularExpression pattern;
        QTextCharFormat format;
    };

    explicit codehighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    QVector<highlighting_rule> rules_;
    QTextCharFormat comment_format_;
    QTextCharFormat command_format_;
    QTextCharFormat option_format_;
    QTextCharFormat output_format_;
    QTextCharFormat variable_format_;
};

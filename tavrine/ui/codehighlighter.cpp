/*
 * Applies an ordered list of patterns to each line as Qt hands it over, the formats being built
 * once in the constructor.
 */
#include "ui/codehighlighter.h"

namespace {

QTextCharFormat coloured(Qt::GlobalColor colour)
{
    QTextCharFormat f;
    f.setForeground(QBrush(colour, Qt::SolidPattern));
    return f;
}

}  // namespace

codehighlighter::codehighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
{
    comment_format_ = coloured(Qt::darkGray);
    command_format_ = coloured(Qt::blue);
    command_format_.setFontWeight(75);
    option_format_ = coloured(Qt::darkGray);
    output_format_ = coloured(Qt::darkGreen);
    variable_format_ = coloured(Qt::darkCyan);
    rules_ = {
        {QRegularExpression(QStringLiteral("^\\s*\\#.*")), comment_format_},
        {QRegularExpression(QStringLiteral("^\\s*(?:[@?\\w\\/]+\\.?)*")), command_format_},
        {QRegularExpression(QStringLiteral("-{2}\\w+\\=(?:([\"']).*?\\1|\\w+)")), option_format_},
        {QRegularExpression(QStringLiteral("^\\s*\\^.*")), output_format_},
        {QRegularExpression(QStringLiteral("(?:^\\s*\\w+\\s*=\\s*\\S+|\\$\\{\\w+\\})")), variable_format_},
    };
}

void codehighlighter::highlightBlock(const QString& text)
{
    // The order of the rules matters: in "x = 5" the command rule first colours "x", then the
    // assignment rule repaints the whole text.
    for (const highlighting_rule& rule : rules_) {
        QRegularExpressionMatchIterator it = rule.pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            setFormat(m.capturedStart(), m.capturedLength(), rule.format);
        }
    }
    // The same state for every line tells Qt that an edit here never requires the next line to be
    // coloured again.
    setCurrentBlockState(0);
}

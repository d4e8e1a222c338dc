/*
 * Cuts a line into fields in one pass over character positions, copying a stretch of the line only
 * when a field ends. The loop hands separators and quotes to their own steps; another character
 * merely opens a token if none is open. The steps share the token, quote and glue flags and two
 * positions, the start of the latest token and the latest separator outside one, whose order tells
 * where a field is empty. A state object serves one line, since nothing resets it.
 */
#include "model/csv/tokenizer.h"

#include <utility>

tokenizer_options::tokenizer_options(char separator, QStringList markers)
    : separator(separator), markers(std::move(markers))
{
}

tokenizer_options::~tokenizer_options() = default;

QStringList tokenize(const QString& line, char separator, const QStringList& markers)
{
    return tokenize_with(tokenizer_options(separator, markers), line);
}

namespace {

class tokenizer_state {
public:
    tokenizer_state(const tokenizer_options& options, const QString& line)
        : options_(options), line_(line), separator_(QLatin1Char(options.separator)),
          space_mode_(options.separator == ' ')
    {
    }

    QStringList run()
    {
        const unsigned length = static_cast<unsigned>(line_.size());
        for (position_ = 0; position_ < length; ++position_) {
            const QChar c = line_.at(static_cast<int>(position_));
            if (!space_mode_ && c == separator_) {
                separator_step(c);
                continue;
            }
            // Characters beyond Latin-1 are ordinary ones.
            const char16_t u = c.unicode();
            // In character mode a space does nothing here, yet one inside an open token survives
            // because flush copies the whole range.
            if (u == ' ') {
                if (space_mode_)
                    separator_step(c);
            } else if (u == '"' || u == '\'') {
                quote_step(u == '"');
            } else if (!in_token_) {
                marked_ = is_marked();
                in_token_ = true;
                start_ = position_;
            }
        }
        if (in_token_)
            flush();
        // For "a," the token starts at 0 and the separator stands at 1, so an empty field follows;
        // for "a,b" the last token starts at 2, past the separator.
        if (last_separator_ > start_)
            fields_.append(QString());
        return fields_;
    }

private:
    void flush()
    {
        // At a closing quote position_ is the quote itself, so a kept one needs one more
        // character: --n="a b" starts at 0, closes at 8 and gives 9. If the line ends first, mid
        // stops at its end.
        const unsigned length = position_ - start_ + (keep_quote_ ? 1 : 0);
        const QString piece = line_.mid(static_cast<int>(start_), static_cast<int>(length));
        // Glue is only ever set after a flush, so there is a field to extend; the check keeps
        // an empty result safe all the same.
        if (glue_ && !fields_.isEmpty())
            fields_.last().append(piece);
        else
            fields_.append(piece);
        in_token_ = in_quote_ = glue_ = keep_quote_ = marked_ = false;
    }

    void separator_step(QChar c)
    {
        if (in_token_ && !in_quote_ && c == separator_) {
            flush();
        } else if (in_quote_ && !in_token_) {
            // The separator becomes the first character of the quoted token.
            in_token_ = true;
            start_ = position_;
        } else if (!in_token_ && !space_mode_ && start_ < last_separator_) {
            // At the second comma of "a,,b" start_ is 0 and last_separator_ is 1: no token began
            // in between, so the field is empty.
            fields_.append(QString());
        }
        // A separator within a quoted token is text; recording it would add an empty field after
        // "a,b" in quotes.
        if (!in_token_)
            last_separator_ = position_;
    }

    void quote_step(bool is_double)
    {
        if (!in_token_) {
            // The first quote fixes the kind that closes the field; later ones before its text are
            // skipped, so "'a" gives a.
            if (!in_quote_) {
                in_quote_ = true;
                quote_double_ = is_double;
            }
            return;
        }
        if (in_quote_) {
            if (is_double == quote_double_) {
                flush();
                const unsigned next = position_ + 1;
                if (next < static_cast<unsigned>(line_.size()) && line_.at(static_cast<int>(next)) != separator_)
                    glue_ = true;
            }
            return;
        }
        if (marked_) {
            keep_quote_ = true;
            in_quote_ = true;
            quote_double_ = is_double;
            return;
        }
        // flush clears glue_, so the flag must be set after it.
        flush();
        glue_ = true;
    }

    // A token is marked when at least (marker length + 2) characters remain from its first
    // character; the unsigned wrap-around makes a line no longer than the marker count as
    // long enough unless its rest is the marker itself.
    bool is_marked() const
    {
        const unsigned length = static_cast<unsigned>(line_.size());
        for (const QString& m : options_.markers) {
            const unsigned limit = length - static_cast<unsigned>(m.size()) - 1u;
            // Without wrap-around at least two characters more than the marker remain, so the
            // comparison only decides for lines no longer than the marker.
            if (position_ < limit && !rest_equals(m))
                return true;
        }
        return false;
    }

    bool rest_equals(const QString& text) const
    {
        const unsigned rest = static_cast<unsigned>(line_.size()) - position_;
        if (rest != static_cast<unsigned>(text.size()))
            return false;
        return QStringView(line_).mid(static_cast<qsizetype>(position_)) == QStringView(text);
    }

    // Both references must outlive the state.
    const tokenizer_options& options_;
    const QString& line_;
    const QChar separator_;
    const bool space_mode_;

    QStringList fields_;
    bool in_token_ = false;
    bool in_quote_ = false;
    bool quote_double_ = false;
    bool keep_quote_ = false;
    bool marked_ = false;
    bool glue_ = false;
    unsigned start_ = 0;
    unsigned position_ = 0;
    unsigned last_separator_ = 0;
};

}  // namespace

QStringList tokenize_with(const tokenizer_options& options, const QString& line)
{
    return tokenizer_state(options, line).run();
}

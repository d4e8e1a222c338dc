/*
 * Builds the repository's request addresses, decodes its JSON answer, renders the change log and
 * checks a build's signature. The answer from parse_check_answer supplies the rest: its build
 * number goes to is_announced, its entries to changelog_html and its signature to
 * verify_build_signature. The functions keep no state between calls, so they need no set order.
 * The parsers report input they cannot use as an empty value or as nothing.
 */
#include "services/update_repository.h"

#include "model/json/outside_json.h"
#include "services/http_address.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>

#include "platform/updater/signature_file.h"

#include <algorithm>
#include <vector>

namespace update_repository {

namespace {

constexpr int max_changelog_shown = 10;

}  // namespace

QString platform_text(int platform)
{
    switch (platform) {
    case 1:
        return QStringLiteral("l");
    case 2:
        return QStringLiteral("w64");
    case 3:
        return QStringLiteral("w32");
    default:
        return {};
    }
}

QString installer_program(int platform)
{
    switch (platform) {
    case 1:
        return QStringLiteral("updater");
    case 2:
    case 3:
        return QStringLiteral("updater.exe");
    default:
        return {};
    }
}

QString repository_base(const QHostAddress& address, quint16 port)
{
    return services::http_address(address, port, QStringLiteral("/repo/"));
}

// An unknown platform leaves an empty path segment: platform 2 with revision 120 ends in
// check/w64/120/, platform 9 in check//120/.
QString check_url(const QString& base, int platform, uint revision)
{
    return base + QStringLiteral("check/%1/%2/").arg(platform_text(platform)).arg(revision);
}

QString download_url(const QString& base, int platform, int build)
{
    return base + QStringLiteral("file/%1/%2/").arg(platform_text(platform)).arg(build);
}

std::optional<check_answer> parse_check_answer(const QByteArray& body)
{
    // Both cases end here without a log line, ahead of the parse.
    if (body.isEmpty() || body == "{}")
        return std::nullopt;
    const QJsonDocument document = json::from_outside(body);
    if (!document.isObject()) {
        qDebug("Not an object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // Only presence is tested here; a member of the wrong type falls back to a default further
    // down.
    if (!object.contains(QLatin1String("latest")) || !object.contains(QLatin1String("time")) ||
        !object.contains(QLatin1String("changelog")))
        return std::nullopt;

    check_answer answer;
    answer.info.latest = object.value(QLatin1String("latest")).toInt(0);
    // A text that does not fit the format gives an invalid QDateTime, and the answer is still
    // accepted.
    answer.info.time =
        QDateTime::fromString(object.value(QLatin1String("time")).toString(), QString::fromLatin1(time_format));
    const QJsonObject changelog = object.value(QLatin1String("changelog")).toObject();
    // QJsonObject walks its members in key order, not in the order of the text, so a key "10"
    // comes before "2". A member that is not an object becomes an entry with an empty message and
    // since_rev 0.
    for (auto it = changelog.constBegin(); it != changelog.constEnd(); ++it) {
        const QJsonObject item = it.value().toObject();
        changelog_entry entry;
        entry.message = item.value(QLatin1String("message")).toString();
        entry.important = item.value(QLatin1String("important")).toBool(false);
        entry.since_rev = item.value(QLatin1String("since_rev")).toInt(0);
        answer.info.changelog.append(entry);
    }
    // A missing signature and an unusable one both leave the bytes empty; the flag tells them
    // apart.
    const QJsonValue signature = object.value(QLatin1String("signature"));
    if (!signature.isUndefined()) {
        answer.signature = signature.isString() ? parse_signature(signature.toString().toLatin1()) : QByteArray();
        answer.signature_malformed = answer.signature.isEmpty();
    }
    return answer;
}

// The sign is tested before the cast, because a negative number would become a huge uint and pass
// as newer. With own revision 100 and build 105 announced last, 105 gives false, while 106 and
// also 104 give true.
bool is_announced(int latest, uint own_revision, int last_announced)
{
    return latest > 0 && uint(latest) > own_revision && latest != last_announced;
}

QString changelog_html(const update_info& info)
{
    if (info.changelog.isEmpty())
        return QStringLiteral("Изменения не указаны");

    // QMap keeps the groups sorted by build. The pointers refer to entries inside info, so its
    // list must not change while the text is built.
    QMap<int, QList<const changelog_entry*>> groups;
    for (const changelog_entry& entry : info.changelog)
        groups[entry.since_rev].append(&entry);

    const int total = info.changelog.size();
    int written = 0;
    QString html = QStringLiteral("<h3>Изменения:</h3>");
    // Runs backwards for newest first; the step comes before the read because constEnd lies past
    // the last group.
    for (auto group = groups.constEnd(); group != groups.constBegin();) {
        --group;
        html += QStringLiteral("<div style='margin-top: 2px;'>Начиная со сборки %1:</div><ul>").arg(group.key());
        for (const changelog_entry* entry : group.value()) {
            html += QStringLiteral("<li><span style='") +
                (entry->important ? QStringLiteral("text-decoration: underline;") : QString()) + QStringLiteral("'>") +
                entry->message.toHtmlEscaped() + QStringLiteral("</span>");
            // The count runs across groups. Of 13 entries, the tenth ends the text with a rest of
            // 3; with exactly 10, the second condition fails and the list closes normally.
            if (++written == max_changelog_shown && total > max_changelog_shown)
                return html +
                    QStringLiteral("</ul><div>...</div><div>+ ещё %1 изменений.</div>")
                        .arg(total - max_changelog_shown);
        }
        html += QStringLiteral("</ul>");
    }
    return html;
}

QByteArray signed_message(int build, const QByteArray& file)
{
    const std::vector<unsigned char> message = update_signature::signed_message(
        quint32(build), reinterpret_cast<const unsigned char*>(file.constData()), std::size_t(file.size()));
    return QByteArray(reinterpret_cast<const char*>(message.data()), int(message.size()));
}

bool verify_build_signature(int build, const QByteArray& file, const QByteArray& signature,
                            const QByteArray& public_key)
{
    // The sizes must be settled first: the copy below fills a fixed-size record, and the key is
    // passed on as a bare pointer without a length.
    if (build <= 0 || public_key.size() != ed25519_key_size || signature.size() != ed25519_signature_size)
        return false;
    update_signature::record signed_build;
    signed_build.build = quint32(build);
    std::copy(signature.cbegin(), signature.cend(), signed_build.signature.begin());
    return update_signature::verify(signed_build, reinterpret_cast<const unsigned char*>(file.constData()),
                                    std::size_t(file.size()),
                                    reinterpret_cast<const unsigned char*>(public_key.constData()));
}

QByteArray parse_public_key(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() != 2 * ed25519_key_size)
        return {};
    // fromHex skips characters that are not hexadecimal, which would yield a shorter key, so each
    // one is tested beforehand.
    for (QChar c : trimmed) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return {};
    }
    return QByteArray::fromHex(trimmed.toLatin1());
}

QByteArray parse_signature(const QByteArray& base64)
{
    // Trimming comes first because the abort option treats white space as an error. A padded
    // signature of 64 bytes takes 88 characters.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != ed25519_signature_size)
        return {};
    return decoded.decoded;
}

}  // namespace update_repository

// Sounds, video, pictures and the script-declared tool-bar widgets of the scripting API.
#include "scripting/sapi.h"

#include <QAudioFormat>
#include <QAudioOutput>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSound>
#include <QSoundEffect>
#include <QtEndian>

#include <cmath>

namespace {

constexpr int sample_rate = 44100;
// How long past its own length a tone or sound may take before the wait gives up: an output
// that never advances (no device, a stalled one) must not hold the caller for ever.
constexpr qint64 playback_slack_ms = 2000;

}  // namespace

QByteArray sapi::beep_samples(float frequency, float duration)
{
    if (!(frequency >= 0.0F) || !(duration >= 0.0F) || duration > max_beep_seconds ||
        frequency > static_cast<float>(std::numeric_limits<int>::max())) {
        return {};
    }
    const auto whole_frequency = static_cast<qint64>(frequency);
    const auto count = static_cast<int>(static_cast<float>(sample_rate) * duration);
    constexpr float step = 2.0F * static_cast<float>(M_PI) / static_cast<float>(sample_rate);
    QByteArray samples(count * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(samples.data());
    for (int i = 0; i < count; ++i) {
        const float phase = static_cast<float>(static_cast<qint64>(i) * whole_frequency) * step;
        const auto value = static_cast<qint16>(static_cast<int>(32767.0F * std::sin(phase)));
        qToLittleEndian(value, out + 2 * i);
    }
    return samples;
}

void sapi::sapi_play_beep(const QList<QPair<float, float>>& tones) const
{
    QAudioFormat format;
    format.setSampleRate(sample_rate);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    for (const auto& tone : tones) {
        QByteArray samples = beep_samples(tone.first, tone.second);
        if (samples.isEmpty()) {
            continue;
        }
        QBuffer buffer(&samples);
        buffer.open(QIODevice::ReadOnly);
        QAudioOutput output(format);
        output.start(&buffer);
        const float duration = tone.second;
        QElapsedTimer clock;
        clock.start();
        const qint64 limit = static_cast<qint64>(duration * 1000.0F) + playback_slack_ms;
        // Ends when the tone has played, when the output fails, or when it does not advance.
        poll_while([&] {
            return duration > static_cast<float>(output.elapsedUSecs()) / 1000000.0F &&
                output.error() == QAudio::NoError && clock.elapsed() < limit;
        });
        output.stop();
    }
}

void sapi::sapi_play_sound(const QString& path, bool background) const
{
    // Qt's sample cache can wait for ever at the sound's destruction when its file failed to
    // load, so a file that is not there never reaches it.
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) {
        log(tr("Sound file not found: %1").arg(path));
        return;
    }
    if (background) {
        QSound::play(path);
        return;
    }
    QSoundEffect sound;
    sound.setSource(QUrl::fromLocalFile(path));
    sound.play();
    // Ends when the sound has played or cannot be loaded.
    poll_while([&] {
        return sound.status() == QSoundEffect::Loading || (sound.status() == QSoundEffect::Ready && sound.isPlaying());
    });
}

void sapi::sapi_play_video(const QUrl& url, const QMap<QString, QString>& options)
{
    if (window_mode()) {
        host_.play_video(url, options);
    }
}

void sapi::sapi_view_image(const QUrl& url)
{
    host_.console_show_image(url, [this](const QUrl& u) { return sapi_url_data(u); });
}

bool sapi::sapi_widget(const QString& toolbar, const QString& operation, const QStringList& args,
                       const QMap<QString, QString>& properties)
{
    const QString word = operation.toLower();
    static const QStringList accepted = {"show", "hide", "add", "delete", "edit"};
    if (!accepted.contains(word)) {
        sapi_output_error(tr("Unknown operation: %1").arg(operation), false);
        return false;
    }
    if (!window_mode()) {
        return true;
    }
    if ((word == "delete" || word == "edit") && args.isEmpty()) {
        sapi_output_error(tr("Missing element identifier"), false);
        return false;
    }
    if (word == "show" || word == "hide") {
        host_.set_toolbar_visible(toolbar, word == "show");
    } else if (word == "add") {
        host_.create_toolbar_widgets(toolbar, args, properties);
    } else if (word == "delete") {
        host_.remove_toolbar_widget(toolbar, args.first());
    } else {
        host_.update_toolbar_widget(toolbar, args.first(), properties);
    }
    return true;
}

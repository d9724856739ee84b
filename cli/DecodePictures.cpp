#include "DecodePictures.h"

#include <QBuffer>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

#include "Pictures.h"
#include "SafeOutput.h"

namespace {

// The PNG text that marks a picture as ours.
constexpr const char* SoftwareKey = "Software";
constexpr const char* SoftwareValue = "Kalvo Audio Decoder";

// The PNG file of Image, marked as ours; empty when it cannot be encoded.
std::string PngBytes(QImage Image) {
    Image.setText(SoftwareKey, SoftwareValue);
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    if (!Buffer.open(QIODevice::WriteOnly) || !Image.save(&Buffer, "PNG"))
        return {};
    return Bytes.toStdString();
}

// The file's name goes to the system as the bytes it is, whatever the locale.
std::string SavePng(const QImage& Image, const std::string& Path, bool Force) {
    const std::string Bytes = PngBytes(Image);
    if (Bytes.empty())
        return "Cannot draw picture " + Path;
    return WriteGeneratedFile(Path, Bytes, Force, IsOwnPicture, "Picture");
}

} // namespace

bool IsOwnPicture(const std::string& Path) {
    const std::string Head = RegularFileHead(Path, 4096);
    static constexpr std::string_view Signature("\x89PNG\r\n\x1a\n", 8);
    const std::string Text = std::string(SoftwareKey) + '\0' + SoftwareValue;
    return Head.starts_with(Signature) && Head.find("tEXt" + Text) != std::string::npos;
}

std::shared_ptr<void> EnablePictures() {
    if (QGuiApplication::instance())
        return {};
    // Pictures are drawn into images, never shown; Qt's own notes (no
    // runtime folder, no display) are not the user's concern.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int Argc = 1;
    static char Name[] = "kalvo-decode";
    static char* Argv[] = {Name, nullptr};
    return std::make_shared<QGuiApplication>(Argc, Argv);
}

std::string WriteDecodePictures(const TGainHistory& History, const TSpectra& Spectra,
                                uint32_t SampleRate, const std::string& Title,
                                const std::vector<std::string>& Paths, const std::string& Thumbnail,
                                bool Force) {
    if (!Paths.empty()) {
        const QImage Picture =
            DecodePicture(History, Spectra, SampleRate, QString::fromStdString(Title));
        for (const std::string& Path : Paths)
            if (std::string Error = SavePng(Picture, Path, Force); !Error.empty())
                return Error;
    }
    if (!Thumbnail.empty())
        return SavePng(GainThumbnail(History), Thumbnail, Force);
    return {};
}

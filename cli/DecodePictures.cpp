#include "DecodePictures.h"

#include <QGuiApplication>
#include <QSaveFile>

#include "Pictures.h"

namespace {

// A PNG that replaces Path only once it is whole.
std::string SavePng(const QImage& Image, const std::string& Path) {
    QSaveFile File(QString::fromStdString(Path));
    if (!File.open(QIODevice::WriteOnly) || !Image.save(&File, "PNG") || !File.commit())
        return "cannot write picture " + Path + ": " + File.errorString().toStdString();
    return {};
}

} // namespace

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
                                const std::vector<std::string>& Paths,
                                const std::string& Thumbnail) {
    if (!Paths.empty()) {
        const QImage Picture =
            DecodePicture(History, Spectra, SampleRate, QString::fromStdString(Title));
        for (const std::string& Path : Paths)
            if (std::string Error = SavePng(Picture, Path); !Error.empty())
                return Error;
    }
    if (!Thumbnail.empty())
        return SavePng(GainThumbnail(History), Thumbnail);
    return {};
}

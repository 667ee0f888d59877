// The descriptor files of the working directory that an open reads and
// writes: the generic and per-serial override files, which replace the
// device's descriptor, and the copy files, which receive it when they exist.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "camera/QxCamera.h"
#include "camera/QxCameraText.h"
#include "feature/QxDeviceDescriptorParser.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

// Descriptor files larger than this are not read.
constexpr std::streamoff kMaxDescriptorFileSize = 64LL * 1024 * 1024;

enum class FileRead { Absent, Read, Failed };

// Reads a whole file of the working directory; the text ends at its first
// zero byte.
FileRead readDescriptorFile(const std::string& name, std::string& out) {
    std::ifstream in(name, std::ios::binary);
    if (!in.is_open()) {
        return FileRead::Absent;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxDescriptorFileSize) {
        return FileRead::Failed;
    }
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), size);
    if (in.gcount() < size) {
        return FileRead::Failed;
    }
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) {
        text.resize(zero);
    }
    out = std::move(text);
    return FileRead::Read;
}

// Rewrites a file of the working directory with the text, only when the file
// exists already. True when it was opened for writing.
bool rewriteExistingFile(const std::string& name, const std::string& text) {
    if (!std::ifstream(name, std::ios::binary).is_open()) {
        return false;
    }
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return true;
}

// The descriptor's device component; null when it has none.
const tinyxml2::XMLElement* deviceComponent(const QxDeviceDescriptorParser& parser) {
    const tinyxml2::XMLElement* root = parser.rootElement();
    return root != nullptr ? QxDeviceDescriptorParser::subelem(root, "component", "device") : nullptr;
}

}  // namespace

int QxCamera::checkCamDescIO(std::string& desc, bool& overridden) {
    overridden = false;

    std::string text;
    switch (readDescriptorFile("override_config.xml", text)) {
    case FileRead::Absent:
        break;
    case FileRead::Failed:
        QxSpdLogPrint(3, "Configuration has been overridden");
        QxSpdLogPrint(5, "Failed to read override configuration");
        return QX_ERR_NOT_PERMITTED;
    case FileRead::Read:
        QxSpdLogPrint(3, "Configuration has been overridden");
        desc = std::move(text);
        overridden = true;
        break;
    }

    QxSpdLogPrint(2, "Parsing description to get some information");
    auto parser = std::make_unique<QxDeviceDescriptorParser>();
    int st = parser->parse(desc.c_str());
    if (st != 0) {
        return st;
    }
    if (rewriteExistingFile("fetch_config.xml", desc)) {
        QxSpdLogPrint(3, "Configuration saved successfully");
    }

    const tinyxml2::XMLElement* device = deviceComponent(*parser);
    if (device == nullptr) {
        return 0;
    }
    const tinyxml2::XMLElement* sn = QxDeviceDescriptorParser::subelem(device, "feature", "SN");
    if (sn != nullptr) {
        const char* snText = sn->GetText();
        const std::string serial = snText != nullptr ? snText : "";
        if (!camtext::usableInFileName(serial)) {
            QxSpdLogPrint(4, "Serial number \"%s\" cannot name a file: per-serial descriptor files skipped",
                          camtext::printableSerial(serial).c_str());
        } else {
            rewriteExistingFile("fetch_config_" + serial + ".xml", desc);
            const std::string overrideName = "override_config_" + serial + ".xml";
            switch (readDescriptorFile(overrideName, text)) {
            case FileRead::Absent:
                break;
            case FileRead::Failed:
                std::fputs("config overrided\n", stdout);
                return QX_ERR_NOT_PERMITTED;
            case FileRead::Read:
                std::fputs("config overrided\n", stdout);
                desc = std::move(text);
                overridden = true;
                parser = std::make_unique<QxDeviceDescriptorParser>();
                st = parser->parse(desc.c_str());
                if (st != 0) {
                    return st;
                }
                device = deviceComponent(*parser);
                break;
            }
        }
    }

    if (device != nullptr) {
        const tinyxml2::XMLElement* intpf = device->FirstChildElement("intpf");
        if (intpf == nullptr) {
            m_postProcess.Init(kDefaultPostProcess);
        } else if (const char* declaration = intpf->GetText(); declaration != nullptr && declaration[0] != '\0') {
            m_postProcess.Init(declaration);
        }
    }
    return 0;
}

}  // namespace orvantis

// The studio reads its icons, branding images, manual and licence text from resources/ at run
// time and silently degrades when one is missing, so a lost or broken file would only show as
// a blank button. These checks keep the installed set complete and loadable.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cstdint>

namespace {

QString resources_dir()
{
    return QStringLiteral(KIVO_SOURCE_DIR "/resources");
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Icons of the menu entries and toolbar buttons.
const char* const ACTION_ICONS[] = {
    "new",          "open",       "save", "save_as",  "import",  "arduino",    "exit",
    "undo",         "redo",       "copy", "cut",      "paste",   "delete",     "edit_inline",
    "comment",      "properties", "tags", "crossref", "network", "branch_add", "branch_left",
    "branch_right", "subroutine", "st",   "online",   "compile", "upload",     "download_plc",
    "hardware",     "library",    "core", "code",     "help",    "about",      "virtual_board",
    "print",        "pdf",
};

// Icons of the project tree nodes.
const char* const TREE_ICONS[] = {
    "hardware", "subroutine", "contact", "call", "tags", "crossref", "arduino", "library",
};

// One icon per instruction kind of the palette, named after the kind in lower case.
const char* const KIND_ICONS[] = {
    "contact",     "parallel_contacts",
    "coil",        "set",
    "reset",       "r_trig",
    "f_trig",      "ton",
    "tof",         "tp",
    "rto",         "ctu",
    "ctd",         "eq",
    "ne",          "gt",
    "ge",          "lt",
    "le",          "move",
    "add",         "sub",
    "mul",         "div",
    "mod",         "limit",
    "analog_read", "scale",
    "pwm_write",   "call_sub",
    "call_st",     "nop",
};

struct SvgCheck
{
    bool parsed = false;
    QString root;
    QString error;
    QStringList unsupported; // features Qt's SVG Tiny renderer ignores or draws wrongly
};

SvgCheck check_svg(const QByteArray& data)
{
    static const QSet<QString> UNSUPPORTED_ELEMENTS = {
        "filter", "mask", "style", "foreignObject", "clipPath", "pattern", "script"};
    SvgCheck result;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (result.root.isEmpty()) {
            result.root = name;
            if (xml.namespaceUri() != QLatin1String("http://www.w3.org/2000/svg"))
                result.unsupported << "no SVG namespace";
            if (!xml.attributes().hasAttribute("viewBox"))
                result.unsupported << "no viewBox";
        }
        if (UNSUPPORTED_ELEMENTS.contains(name))
            result.unsupported << name;
        for (const QXmlStreamAttribute& a : xml.attributes()) {
            const QString attr = a.name().toString();
            if (attr == "class" || attr == "style" || attr == "filter" || attr == "mask")
                result.unsupported << name + "@" + attr;
        }
    }
    result.parsed = !xml.hasError();
    result.error = xml.errorString();
    return result;
}

std::string sorted(const QSet<QString>& names)
{
    QStringList list(names.begin(), names.end());
    list.sort();
    return list.join(", ").toStdString();
}

class IconTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(IconTest, ExistsAndIsPlainSvg)
{
    const QString path = resources_dir() + "/icons/" + GetParam() + ".svg";
    const QByteArray data = read_all(path);
    ASSERT_FALSE(data.isEmpty()) << "missing or empty: " << path.toStdString();
    const SvgCheck svg = check_svg(data);
    EXPECT_TRUE(svg.parsed) << path.toStdString() << ": " << svg.error.toStdString();
    EXPECT_EQ(svg.root, QStringLiteral("svg")) << path.toStdString();
    EXPECT_TRUE(svg.unsupported.isEmpty())
        << path.toStdString() << ": " << svg.unsupported.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Actions, IconTest, ::testing::ValuesIn(ACTION_ICONS));
INSTANTIATE_TEST_SUITE_P(TreeNodes, IconTest, ::testing::ValuesIn(TREE_ICONS));
INSTANTIATE_TEST_SUITE_P(InstructionKinds, IconTest, ::testing::ValuesIn(KIND_ICONS));

TEST(Icons, OneFilePerKindAndNoStrays)
{
    // Every SVG in the folder is one the studio asks for; a misspelt file would otherwise sit
    // beside the missing one unnoticed.
    QSet<QString> expected;
    for (const char* n : ACTION_ICONS)
        expected.insert(n);
    for (const char* n : TREE_ICONS)
        expected.insert(n);
    for (const char* n : KIND_ICONS)
        expected.insert(n);
    EXPECT_EQ(std::size(KIND_ICONS), 32u);
    const QStringList files = QDir(resources_dir() + "/icons").entryList({"*.svg"}, QDir::Files);
    QSet<QString> found;
    for (const QString& f : files)
        found.insert(QFileInfo(f).completeBaseName());
    EXPECT_EQ(sorted(found - expected), "") << "icons nobody uses";
    EXPECT_EQ(sorted(expected - found), "") << "icons missing";
}

TEST(Icons, SvgCheckRejectsBrokenFiles)
{
    // The checker itself must catch the faults it exists for.
    EXPECT_FALSE(
        check_svg("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\">").parsed);
    EXPECT_NE(check_svg("<html/>").root, QStringLiteral("svg"));
    EXPECT_FALSE(check_svg("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\">"
                           "<path class=\"a\" d=\"M0 0\"/></svg>")
                     .unsupported.isEmpty());
    EXPECT_FALSE(check_svg("<svg xmlns=\"http://www.w3.org/2000/svg\"/>").unsupported.isEmpty());
}

struct PngInfo
{
    bool valid = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int colour_type = -1;
};

uint32_t be32(const QByteArray& b, int at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

PngInfo png_info(const QByteArray& b)
{
    static const QByteArray SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    PngInfo info;
    // signature, then the IHDR chunk: length 13, type, width, height, depth, colour type
    if (b.size() < 33 || !b.startsWith(SIGNATURE) || be32(b, 8) != 13 || b.mid(12, 4) != "IHDR")
        return info;
    info.width = be32(b, 16);
    info.height = be32(b, 20);
    info.colour_type = uint8_t(b[25]);
    info.valid = info.width > 0 && info.height > 0;
    return info;
}

struct BrandingCase
{
    const char* file;
    uint32_t min_width;
    uint32_t min_height;
    bool needs_alpha;
};

TEST(Branding, ImagesArePngsOfUsableSize)
{
    const BrandingCase cases[] = {
        {"splash_welcome.png", 1000, 563, false},   // shown within 1000 x 563
        {"kivo_corporate_logo.png", 100, 34, true}, // scaled to 34 px high on the strip
        {"header_brand.png", 720, 60, false},       // scaled to 720 px wide in About
    };
    for (const BrandingCase& c : cases) {
        const QString path = resources_dir() + "/branding/" + c.file;
        const PngInfo info = png_info(read_all(path));
        ASSERT_TRUE(info.valid) << path.toStdString();
        EXPECT_GE(info.width, c.min_width) << c.file;
        EXPECT_GE(info.height, c.min_height) << c.file;
        if (c.needs_alpha) { // grey+alpha or RGBA, so the strip colour shows through
            EXPECT_TRUE(info.colour_type == 4 || info.colour_type == 6) << c.file;
        }
    }
    const PngInfo splash = png_info(read_all(resources_dir() + "/branding/splash_welcome.png"));
    EXPECT_NEAR(double(splash.width) / splash.height, 1000.0 / 563.0, 0.02);
}

TEST(Branding, PngReaderRejectsOtherData)
{
    EXPECT_FALSE(png_info(QByteArray("GIF89a") + QByteArray(40, '\0')).valid);
    QByteArray truncated = read_all(resources_dir() + "/branding/header_brand.png").left(20);
    EXPECT_FALSE(png_info(truncated).valid);
}

TEST(Branding, ApplicationIconIsAnIco)
{
    const QByteArray ico = read_all(resources_dir() + "/KIVO_PLC_Arduino_Studio.ico");
    ASSERT_GE(ico.size(), 6);
    EXPECT_EQ(ico.left(4), QByteArray("\0\0\1\0", 4)); // reserved 0, type 1 = icon
    EXPECT_GE(uint8_t(ico[4]) | (uint8_t(ico[5]) << 8), 1);
}

bool is_utf8(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(data);
    return !decoder.hasError() && !text.isEmpty();
}

TEST(Legal, LicenceNamesGplAndCarriesFullText)
{
    const QByteArray data =
        read_all(resources_dir() + "/legal/LICENSE_FREEWARE_EDUCATIONAL_ES.txt");
    ASSERT_TRUE(is_utf8(data));
    const QString text = QString::fromUtf8(data);
    EXPECT_EQ(text.section('\n', 0, 0),
              QStringLiteral("GNU General Public License v3.0 o posterior (GPL-3.0-or-later)"));
    EXPECT_TRUE(text.contains("Copyright (C) 2026 KIVO PLC Arduino Studio"));
    EXPECT_TRUE(text.contains(
        "either version 3 of the License, or\n    (at your option) any later version."));
    EXPECT_TRUE(text.contains("TERMS AND CONDITIONS"));
    EXPECT_TRUE(text.contains("END OF TERMS AND CONDITIONS"));
}

TEST(Help, ManualIsSpanishHtmlWithWorkingLinksAndImages)
{
    const QString path = resources_dir() + "/help/KIVO_PLC_Arduino_Studio_Ayuda.html";
    const QByteArray data = read_all(path);
    ASSERT_TRUE(is_utf8(data)) << path.toStdString();
    const QString html = QString::fromUtf8(data);
    EXPECT_TRUE(html.contains(QRegularExpression("<html[^>]*lang=\"es\"")));
    EXPECT_TRUE(html.contains("<meta charset=\"utf-8\">", Qt::CaseInsensitive));

    QSet<QString> ids;
    static const QRegularExpression ID_RE("\\sid=\"([^\"]+)\"");
    for (auto it = ID_RE.globalMatch(html); it.hasNext();)
        ids.insert(it.next().captured(1));
    static const QRegularExpression HREF_RE("href=\"#([^\"]+)\"");
    int anchors = 0;
    for (auto it = HREF_RE.globalMatch(html); it.hasNext(); ++anchors) {
        const QString target = it.next().captured(1);
        EXPECT_TRUE(ids.contains(target)) << "broken link #" << target.toStdString();
    }
    EXPECT_GE(anchors, 10) << "table of contents";

    static const QRegularExpression IMG_RE("<img[^>]*\\ssrc=\"([^\"]+)\"");
    const QDir help_dir = QFileInfo(path).dir();
    int images = 0;
    for (auto it = IMG_RE.globalMatch(html); it.hasNext(); ++images) {
        const QString src = it.next().captured(1);
        EXPECT_FALSE(src.contains("://")) << "the manual must work offline: " << src.toStdString();
        const QByteArray image = read_all(help_dir.filePath(src));
        const bool loads = src.endsWith(".svg") ? check_svg(image).parsed && !image.isEmpty()
                                                : png_info(image).valid;
        EXPECT_TRUE(loads) << "missing or broken image " << src.toStdString();
    }
    EXPECT_GE(images, 3);
}

} // namespace

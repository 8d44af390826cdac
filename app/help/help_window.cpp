/*
 * Shows an HTML manual in a window of its own, with a tree of its headings, a text search and
 * pictures shrunk to the view. The constructor loads the page and then builds the tree from the
 * loaded document. Each tree item stores the number of its text block, which show_heading() looks
 * up again, so the tree fits only the document it was built from. _fit_images() runs on every
 * resize and change of source, and `fitted_width_` lets it skip work when the width is the same.
 */
#include "app/help/help_window.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace kivo {

namespace {

// The manual's HTML5 figures are blocks the rich-text engine does not know (it would run the
// picture and its caption into the heading before them): read as plain blocks.
class ManualBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    // Rewrites tags in HTML pages only; pictures and style sheets pass through as loaded.
    QVariant loadResource(int type, const QUrl& name) override
    {
        QVariant loaded = QTextBrowser::loadResource(type, name);
        if (type != QTextDocument::HtmlResource)
            return loaded;
        // The page may arrive as text or as raw bytes; bytes are read as UTF-8.
        QString html = loaded.typeId() == QMetaType::QString ? loaded.toString()
                                                             : QString::fromUtf8(loaded.toByteArray());
        // The group keeps the slash, so one pattern serves opening and closing tags: "<figure
        // class=a>" becomes "<div class=a>" and "</figcaption>" becomes "</p>". The \b keeps
        // longer tag names from matching.
        static const QRegularExpression figure(QStringLiteral("<(/?)figure\\b"));
        static const QRegularExpression caption(QStringLiteral("<(/?)figcaption\\b"));
        html.replace(figure, QStringLiteral("<\\1div"));
        html.replace(caption, QStringLiteral("<\\1p"));
        return html;
    }
};

// A heading as the contents list it: without the "back to the top" link some headings end
// with, nor the pictures that follow in the same block.
QString heading_text(const QTextBlock& block)
{
    // Qt puts the object replacement character where a picture stands in the text. Cutting there
    // and at the arrow turns "Timers ↑ Inicio" into "Timers". A heading with nothing before the
    // cut comes out empty, and _fill_contents() skips it.
    QString text = block.text();
    const qsizetype object = text.indexOf(QChar::ObjectReplacementCharacter);
    if (object >= 0)
        text.truncate(object);
    const qsizetype up = text.indexOf(QChar(0x2191)); // ↑
    if (up >= 0)
        text.truncate(up);
    return text.trimmed();
}

} // namespace

// Qt::Window makes this a separate window although it has a parent; the parent still owns it.
HelpWindow::HelpWindow(const QString& manual_path, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(QFileInfo(manual_path).absoluteFilePath())
{
    setWindowTitle(QStringLiteral("Manual de usuario — KIVO PLC Arduino Studio"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(1100, 720);
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    back_btn = new QPushButton(QStringLiteral("◀ Atrás"));
    back_btn->setObjectName(QStringLiteral("helpBack"));
    home_btn = new QPushButton(QStringLiteral("Inicio"));
    home_btn->setObjectName(QStringLiteral("helpHome"));
    search = new QLineEdit;
    search->setObjectName(QStringLiteral("helpSearch"));
    search->setPlaceholderText(QStringLiteral("Buscar en el manual… (Intro: siguiente)"));
    search->setClearButtonEnabled(true);
    search_state = new QLabel;
    search_state->setObjectName(QStringLiteral("helpSearchState"));
    bar->addWidget(back_btn);
    bar->addWidget(home_btn);
    bar->addWidget(search, 1);
    bar->addWidget(search_state);
    if (browser_available()) {
        browser_btn = new QPushButton(QStringLiteral("Abrir en el navegador"));
        browser_btn->setObjectName(QStringLiteral("helpOpenBrowser"));
        bar->addWidget(browser_btn);
        connect(browser_btn, &QPushButton::clicked, this,
                [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(path_)); });
    }
    auto* close_btn = new QPushButton(QStringLiteral("Cerrar"));
    bar->addWidget(close_btn);
    layout->addLayout(bar);

    auto* split = new QSplitter(Qt::Horizontal, this);
    contents = new QTreeWidget(split);
    contents->setObjectName(QStringLiteral("helpContents"));
    contents->setHeaderHidden(true);
    contents->setColumnCount(1);
    browser = new ManualBrowser(split);
    browser->setObjectName(QStringLiteral("helpBrowser"));
    // Links to other sites go to the desktop's browser; the manual's own links stay here.
    browser->setOpenExternalLinks(true);
    split->addWidget(contents);
    split->addWidget(browser);
    split->setSizes({280, 820});
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    // The page must be loaded before the contents are filled, which walk its document. The
    // sourceChanged connection comes later, so this first load does not use it; the pictures are
    // fitted by the resize event when the window is first shown.
    browser->setSource(QUrl::fromLocalFile(path_));
    _fill_contents();

    connect(back_btn, &QPushButton::clicked, browser, &QTextBrowser::backward);
    connect(browser, &QTextBrowser::backwardAvailable, back_btn, &QPushButton::setEnabled);
    // Set by hand because the button is connected after the first load and has heard no
    // backwardAvailable signal yet.
    back_btn->setEnabled(false);
    connect(home_btn, &QPushButton::clicked, this, [this] {
        browser->home();
        // Also returns to the top when the first page is already the one shown.
        browser->verticalScrollBar()->setValue(0);
    });
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    connect(search, &QLineEdit::returnPressed, this, [this] { find_text(search->text()); });
    connect(search, &QLineEdit::textChanged, this, [this] { search_state->clear(); });
    connect(contents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        show_heading(item->data(0, Qt::UserRole).toInt());
    });
    // Enter activates an item, but a mouse click does so only on some platforms, so both signals
    // are connected. Where a click sends both, the second call shows the same heading again.
    connect(contents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        show_heading(item->data(0, Qt::UserRole).toInt());
    });
    connect(browser, &QTextBrowser::sourceChanged, this, [this] {
        // A newly loaded page has its pictures unfitted even though the view's width is unchanged,
        // so the remembered width is dropped to force a new pass.
        fitted_width_ = -1;
        _fit_images();
    });
}

bool HelpWindow::browser_available()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    // On other desktops, opening a page depends on xdg-open; without it the window has no browser
    // button.
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
#endif
}

void HelpWindow::_fill_contents()
{
    contents->clear();
    // Holds the latest item of each level, with index 0 unused. For the levels 1, 2, 3, 2 the last
    // heading goes under the first. A level 3 right after a level 1 finds no level 2 and goes
    // under the level 1.
    QTreeWidgetItem* parents[4] = {nullptr, nullptr, nullptr, nullptr};
    int index = 0;
    for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next(), ++index) {
        const int level = b.blockFormat().headingLevel();
        if (level < 1 || level > 3 || heading_text(b).isEmpty())
            continue;
        QTreeWidgetItem* parent = nullptr;
        for (int l = level - 1; l >= 1 && !parent; --l)
            parent = parents[l];
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(contents);
        item->setText(0, heading_text(b));
        item->setData(0, Qt::UserRole, b.blockNumber());
        parents[level] = item;
        // Forgets the deeper items, or a level 3 under a new chapter would be attached to a level
        // 2 of the chapter before.
        for (int l = level + 1; l <= 3; ++l)
            parents[l] = nullptr;
    }
    contents->expandToDepth(1);
}

void HelpWindow::show_heading(int block_number)
{
    const QTextBlock block = browser->document()->findBlockByNumber(block_number);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    browser->setTextCursor(cursor);
    // The heading at the top of the view, not merely somewhere in it.
    browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
    // Coming from the bottom, this scrolls up just far enough to show the cursor, which puts the
    // heading at the top edge. A heading on the last screenful is already visible and stays where
    // it is.
    browser->ensureCursorVisible();
}

bool HelpWindow::find_text(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    // The search goes on from the cursor, which each match moves, so pressing Enter again finds
    // the next one. The text is used untrimmed: spaces around it count.
    bool found = browser->find(text);
    if (!found) {
        // From the top again.
        QTextCursor start(browser->document());
        // Wraps round to the start. When this second search fails too, the cursor stays at the
        // start of the document.
        browser->setTextCursor(start);
        found = browser->find(text);
    }
    search_state->setText(found ? QString() : QStringLiteral("Sin resultados"));
    return found;
}

void HelpWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _fit_images();
}

void HelpWindow::_fit_images()
{
    // Pictures of the whole window are wider than the reading column: shown at most as wide
    // as the view, keeping their proportions.
    const int width = std::max(200, browser->viewport()->width() - 40);
    // A resize that changes only the height ends here, before any picture file is opened.
    if (width == fitted_width_)
        return;
    fitted_width_ = width;
    const QUrl base = browser->source();
    struct Fit
    {
        int position;
        int length;
        QTextImageFormat format;
    };
    std::vector<Fit> fits;
    for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const QString file = base.resolved(QUrl(image.name())).toLocalFile();
            // Measured from the file, not from the current format, which may hold an earlier
            // reduction; this lets a picture grow back when the window widens. A name that is not
            // a local file gives no valid size and is skipped.
            const QSize natural = QImageReader(file).size();
            if (!natural.isValid() || natural.width() <= 0)
                continue;
            // Never wider than the picture itself. With a view of 820 the limit is 780: a picture
            // of 1560 by 900 becomes 780 by 450, one of 300 stays at 300.
            const int shown = std::min(width, natural.width());
            if (qRound(image.width()) == shown)
                continue;
            image.setWidth(shown);
            image.setHeight(double(natural.height()) * shown / natural.width());
            fits.push_back({fragment.position(), fragment.length(), image});
        }
    }
    // Applied after the walk: a new format may split or merge the fragments walked.
    QTextCursor cursor(browser->document());
    cursor.beginEditBlock();
    for (const Fit& f : fits) {
        cursor.setPosition(f.position);
        // The stored positions stay right throughout the loop, because a change of format does not
        // alter the length of the text.
        cursor.setPosition(f.position + f.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(f.format);
    }
    cursor.endEditBlock();
}

} // namespace kivo

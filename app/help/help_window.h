#pragma once

// The user manual inside the studio: the HTML manual in a text browser with its contents
// (the manual's headings), a search field, its pictures fitted to the window and its links,
// so that F1 needs no web browser. "Abrir en el navegador" is offered when the desktop has one.

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QTreeWidget;

namespace kivo {

class HelpWindow : public QWidget
{
    Q_OBJECT
public:
    explicit HelpWindow(const QString& manual_path, QWidget* parent = nullptr);

    // Finds the next place holding `text` (from the cursor, wrapping at the end); false when
    // the manual does not hold it.
    bool find_text(const QString& text);
    // Shows the heading at `index` of the contents.
    void show_heading(int index);
    // Whether a desktop browser can be asked to open the manual.
    static bool browser_available();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // "helpBrowser", "helpContents", "helpSearch", "helpSearchState", "helpBack", "helpHome",
    // "helpOpenBrowser".
    QTextBrowser* browser = nullptr;
    QTreeWidget* contents = nullptr;
    QLineEdit* search = nullptr;
    QLabel* search_state = nullptr;
    QPushButton* back_btn = nullptr;
    QPushButton* home_btn = nullptr;
    QPushButton* browser_btn = nullptr; // null without a browser
    void _fill_contents();
    void _fit_images();

    QString path_;
    int fitted_width_ = -1;
};

} // namespace kivo

#pragma once

// A row of buttons that wraps onto further rows when its panel is too narrow for all of them,
// instead of squeezing each button until its text is cut (a panel beside a dock at 1280x800).

#include <QLayout>
#include <QList>

namespace kivo {

class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in rows inside rect (or only measures); returns the height used.
    int _arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
};

} // namespace kivo

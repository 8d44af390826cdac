#include "app/studio_icons.h"

#include <QFileInfo>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <optional>

namespace kivo {
namespace {

// Hands every request to the file's own icon, made on the first one: reading an SVG file
// parses it, and a window builds a few hundred icons of which it shows a few dozen.
class DeferredFileEngine final : public QIconEngine
{
public:
    explicit DeferredFileEngine(QString path) : path_(std::move(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        // `size` is in device pixels here.
        return icon().pixmap(size / scale, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // The file exists (checked before an engine is made); asking whether the icon is empty
    // must not read it.
    bool isNull() override { return icon_ ? icon_->isNull() : false; }
    QString key() const override { return QStringLiteral("KivoDeferredFile"); }
    QIconEngine* clone() const override { return new DeferredFileEngine(*this); }

private:
    const QIcon& icon()
    {
        if (!icon_)
            icon_.emplace(path_);
        return *icon_;
    }

    QString path_;
    std::optional<QIcon> icon_;
};

} // namespace

QIcon studio_icon(const QString& path)
{
    // Widgets live on the GUI thread only, and so does this cache.
    static QHash<QString, QIcon> made;
    const auto known = made.constFind(path);
    if (known != made.constEnd())
        return *known;
    const QIcon icon = QFileInfo::exists(path) ? QIcon(new DeferredFileEngine(path)) : QIcon();
    made.insert(path, icon);
    return icon;
}

} // namespace kivo

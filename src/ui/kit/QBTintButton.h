#pragma once

// A flat push button: a white rounded face with a thin border, title and image in the tint
// colour; while pressed the face takes the tint and title and image turn white.
//
// The face and border lie on the rectangle inset 2 pixels left and right, from 1 pixel below the
// top edge to 2 pixels above the bottom edge, with corners of radius 3; the border is 1 pixel
// wide, in the tint, or in the disabled text colour when the button is disabled.

#include <QColor>
#include <QPushButton>
#include <QRectF>

class QBTintButton : public QPushButton {
    Q_OBJECT

public:
    explicit QBTintButton(QWidget* parent = nullptr);
    explicit QBTintButton(const QString& text, QWidget* parent = nullptr);

    // The tint: the palette's highlight colour (the selected-control colour of the desktop).
    QColor tintColor() const;
    // Whether the pressed look is shown while not pressed and the other way round. Never, for
    // this class.
    virtual bool isInverted() const { return false; }
    // Whether the pressed look shows now.
    bool displayHighlighted() const;

    // The face's rectangle in a button of `size`.
    static QRectF faceRect(const QSizeF& size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setUp();
};

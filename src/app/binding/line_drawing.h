#pragma once

#include <QString>

namespace k7 {

// A widget that draws some of a form's controls itself: line shapes that have no widget of their
// own, such as the card path's stacker and sensors. The binder shows and hides them through it.
class LineDrawing {
public:
    virtual ~LineDrawing() = default;

    virtual bool drawsLine(const QString& name) const = 0;
    virtual void setLineVisible(const QString& name, bool visible) = 0;
};

}  // namespace k7

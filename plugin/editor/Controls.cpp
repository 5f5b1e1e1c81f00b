/*
 * Hit-tests the button table from Controls.hpp. Each query walks the table in order and returns
 * the first button whose row holds y and whose rule holds x, so an earlier entry wins any overlap.
 */
#include "Controls.hpp"

namespace beatloom {

namespace {

bool inRow(float y, float rowY) { return rowY <= y && y <= rowY + kButtonHeight; }

bool inDrawnSpan(const Control& c, float x) { return c.x <= x && x <= c.x + c.width; }

bool holds(const Control& c, float x)
{
    switch (c.hit) {
    // A finite right bound excludes its own edge, so a shared boundary goes to the right-hand
    // button: at x = 180 the import span fails and the record span holds.
    case HitRule::span: return c.hitLeft <= x && (c.hitRight == controls::kOpen || x < c.hitRight);
    case HitRule::drawn: return inDrawnSpan(c, x);
    case HitRule::rest: return true;
    }
    return false;
}

} // namespace

const Control* controlAt(float x, float y)
{
    for (const Control& c : kControls)
        if (inRow(y, c.y) && holds(c, x))
            return &c;
    return nullptr;
}

bool onButtonRow(float y)
{
    for (const Control& c : kControls)
        if (inRow(y, c.y))
            return true;
    return false;
}

const Control* scrollControlAt(float x, float y)
{
    for (const Control& c : kControls)
        if (c.scrolls && inRow(y, c.y) && inDrawnSpan(c, x))
            return &c;
    return nullptr;
}

} // namespace beatloom

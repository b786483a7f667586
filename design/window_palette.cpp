/*
 * Carries the theme's colours into the toolkit's palettes, as a QPalette for widgets or written
 * straight into a Quick window's palette object. Setting a new window or environment stores it,
 * emits its signal and runs apply(), which also runs whenever the current environment reports a
 * change. apply() computes all colours afresh each time, so no earlier result has to be kept in
 * step.
 */
#include "design/window_palette.h"

#include "design/qt_colour.h"
#include "design/window_palette_rules.h"

namespace tidewick {
namespace {

// The window's palette object, through its QML property: the type itself is not public API.
QObject* paletteOf(QQuickWindow* window) {
    return window->property("palette").value<QObject*>();
}

}  // namespace

// `light` fills both Light and Midlight, as the colour set has no separate value for the second.
QPalette toQPalette(const WindowPaletteColors& colours) {
    QPalette palette;
    const std::pair<QPalette::ColorRole, Color> roles[] = {
        {QPalette::Window, colours.window},
        {QPalette::WindowText, colours.windowText},
        {QPalette::Base, colours.base},
        {QPalette::AlternateBase, colours.alternateBase},
        {QPalette::Text, colours.text},
        {QPalette::Button, colours.button},
        {QPalette::ButtonText, colours.buttonText},
        {QPalette::Highlight, colours.highlight},
        {QPalette::HighlightedText, colours.highlightedText},
        {QPalette::PlaceholderText, colours.placeholderText},
        {QPalette::ToolTipBase, colours.toolTipBase},
        {QPalette::ToolTipText, colours.toolTipText},
        {QPalette::Light, colours.light},
        {QPalette::Midlight, colours.light},
        {QPalette::Mid, colours.mid},
        {QPalette::Dark, colours.dark},
        {QPalette::Shadow, colours.shadow},
    };
    for (const auto& [role, colour] : roles)
        palette.setColor(role, toQColor(colour));
    // Must follow the loop above: setColor without a group writes the disabled group too and would
    // overwrite these.
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, toQColor(colours.disabledText));
    return palette;
}

void QuillionWindowPalette::setWindow(QQuickWindow* value) {
    if (window_ == value)
        return;
    window_ = value;
    emit windowChanged();
    apply();
}

void QuillionWindowPalette::setEnvironment(QuillionEnvironment* value) {
    if (environment_ == value)
        return;
    // Without this the previous environment would go on triggering apply(). On the first call the
    // connection is still empty and disconnecting it does nothing.
    disconnect(environmentChanges_);
    environment_ = value;
    if (value != nullptr)
        environmentChanges_ =
            connect(value, &QuillionEnvironment::changed, this, &QuillionWindowPalette::apply);
    emit environmentChanged();
    apply();
}

// Does nothing until both window and environment are set, so they may be assigned in either order.
// Both are QPointers and turn null when their object is destroyed, which stops the updates too.
void QuillionWindowPalette::apply() {
    if (window_ == nullptr || environment_ == nullptr)
        return;
    QObject* palette = paletteOf(window_);
    if (palette == nullptr)
        return;
    const auto colours =
        windowPaletteColors(environment_->themeID().toStdString(), environment_->dark(),
                            fromQColor(environment_->tint()));
    // The names are looked up at run time: a misspelt one would not fail to compile, but leave its
    // colour unset.
    const std::pair<const char*, Color> roles[] = {
        {"window", colours.window},
        {"windowText", colours.windowText},
        {"base", colours.base},
        {"alternateBase", colours.alternateBase},
        {"text", colours.text},
        {"button", colours.button},
        {"buttonText", colours.buttonText},
        {"highlight", colours.highlight},
        {"highlightedText", colours.highlightedText},
        {"placeholderText", colours.placeholderText},
        {"toolTipBase", colours.toolTipBase},
        {"toolTipText", colours.toolTipText},
        {"light", colours.light},
        {"mid", colours.mid},
        {"dark", colours.dark},
        {"shadow", colours.shadow},
    };
    for (const auto& [role, colour] : roles)
        palette->setProperty(role, toQColor(colour));
    // The disabled colours sit in a nested palette object of their own; without one, only the main
    // colours are set.
    if (QObject* disabled = palette->property("disabled").value<QObject*>()) {
        for (const char* role : {"text", "windowText", "buttonText"})
            disabled->setProperty(role, toQColor(colours.disabledText));
    }
}

}  // namespace tidewick

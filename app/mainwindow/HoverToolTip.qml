import QtQuick

// A plain tooltip over its parent that is built only while `shown` (the pointer rests on the
// parent): a list of cards would otherwise carry a popup per text, shown or not.
Loader {
    id: holder

    property bool shown: false
    property string text

    anchors.fill: parent
    active: shown
    sourceComponent: PlainToolTip {
        visible: holder.shown
        text: holder.text
    }
}

import QtQuick
import QtQuick.Controls

// A tooltip whose text is never read as markup: device names come from the network.
ToolTip {
    id: tip
    delay: 600
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}

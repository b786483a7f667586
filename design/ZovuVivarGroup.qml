import QtQuick

// The container for a row of glass panels. Without Liquid Glass it shows its content unchanged.
Item {
    property real spacing: 0
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
    }
}

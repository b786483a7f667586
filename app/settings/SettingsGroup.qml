import QtQuick
import Tidewick.Design

// One section of a grouped settings form: its rows on a rounded card, a hairline between rows.
Rectangle {
    id: group

    property QuillionEnvironment environment
    default property alias rows: column.data

    implicitHeight: column.implicitHeight
    radius: 8
    color: environment.dark ? Qt.rgba(1, 1, 1, 0.05) : Qt.rgba(1, 1, 1, 0.75)
    border.width: 1
    border.color: environment.separator

    Column {
        id: column
        width: group.width
    }
}

import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The send while it runs and after it ended: who it goes to, then a spinner line while
// connecting or waiting, the progress bar and details while sending, or the outcome.
Column {
    id: stage

    property QuillionEnvironment environment
    property BluetoothSendPresenter presenter
    readonly property color secondary: environment.textSecondary

    spacing: 16

    Row {
        objectName: "peerHeader"
        width: stage.width
        spacing: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: stage.presenter.peerName + ", " + stage.presenter.peerDetail
        Item {
            width: 32
            height: 32
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
            QuillionSymbol {
                anchors.centerIn: parent
                name: stage.presenter.peerSymbol
                size: 22
                color: stage.environment.tint
            }
        }
        Column {
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            QuillionText {
                objectName: "peerName"
                width: stage.width - 44
                text: stage.presenter.peerName
                textStyle: "headline"
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: stage.environment.text
                Accessible.ignored: true
                ToolTip.visible: peerHover.hovered && truncated
                ToolTip.text: stage.presenter.peerName
                HoverHandler { id: peerHover }
            }
            QuillionText {
                objectName: "peerDetail"
                text: stage.presenter.peerDetail
                textStyle: "subheadline"
                tabular: true
                color: stage.secondary
                Accessible.ignored: true
            }
        }
    }

    Row {
        objectName: "spinnerLine"
        visible: stage.presenter.phase === "waiting"
        spacing: 8
        BusyIndicator {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            running: parent.visible
        }
        QuillionText {
            anchors.verticalCenter: parent.verticalCenter
            width: stage.width - 24
            text: stage.presenter.phaseText
            textStyle: "callout"
            wrapMode: Text.Wrap
            maximumLineCount: 2
            color: stage.environment.text
            Accessible.name: text
        }
    }

    Column {
        objectName: "sendingBlock"
        visible: stage.presenter.phase === "sending"
        width: stage.width
        spacing: 6
        Rectangle {
            objectName: "progressBar"
            width: parent.width
            height: 6
            radius: 3
            color: stage.environment.separator
            Accessible.role: Accessible.ProgressBar
            Accessible.name: qsTr("Sending")
            Accessible.description: stage.presenter.percentText
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, stage.presenter.fraction))
                height: parent.height
                radius: parent.radius
                color: stage.environment.tint
            }
        }
        Item {
            width: parent.width
            height: details.implicitHeight
            QuillionText {
                objectName: "currentFile"
                width: parent.width - details.implicitWidth - 8
                // A single space keeps the row's height while no file is current.
                text: stage.presenter.currentFileName !== "" ? stage.presenter.currentFileName : " "
                textStyle: "footnote"
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: stage.secondary
                ToolTip.visible: fileHover.hovered && stage.presenter.currentFileName !== ""
                ToolTip.text: stage.presenter.currentFileName
                HoverHandler { id: fileHover }
            }
            QuillionText {
                id: details
                objectName: "progressDetails"
                anchors.right: parent.right
                text: stage.presenter.progressDetails
                textStyle: "footnote"
                tabular: true
                color: stage.secondary
            }
        }
    }

    Row {
        objectName: "outcome"
        visible: stage.presenter.phase === "finished"
        width: stage.width
        spacing: 6
        readonly property string tone: stage.presenter.outcomeTone
        QuillionSymbol {
            y: 1
            name: parent.tone === "success" ? "checkmark.circle.fill"
                : parent.tone === "failure" ? "exclamationmark.triangle.fill" : "xmark.circle"
            size: 15
            color: parent.tone === "success" ? (stage.environment.dark ? "#30d158" : "#248a3d")
                 : parent.tone === "failure" ? (stage.environment.dark ? "#ff9f0a" : "#c93400")
                 : stage.secondary
            Accessible.ignored: true
        }
        QuillionText {
            objectName: "outcomeText"
            width: stage.width - 21
            text: stage.presenter.outcomeText
            textStyle: "callout"
            wrapMode: Text.Wrap
            color: stage.environment.text
            Accessible.name: text
        }
    }
}

import QtQuick
import Tidewick.Design

// A finished transfer's outcome: the tone's symbol in its colour, then the text, wrapping.
Row {
    id: outcome

    property string text
    property string tone: "neutral"
    property string symbol: "xmark.circle"
    property QuillionEnvironment environment

    width: parent ? parent.width : implicitWidth
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    QuillionSymbol {
        objectName: "outcomeSymbol"
        name: outcome.symbol
        size: 16
        color: outcome.tone === "success" ? "#34C759"
             : outcome.tone === "failure" ? "#FF9500" : outcome.environment.textSecondary
    }
    QuillionText {
        objectName: "outcomeText"
        width: outcome.width - 22
        text: outcome.text
        textStyle: "callout"
        wrapMode: Text.Wrap
        color: outcome.environment.text
        Accessible.ignored: true
    }
}

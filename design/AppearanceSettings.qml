import QtQuick
import Tidewick.Design

// The Appearance section of a settings page: the mode, the eight themes, and a footer under a
// light-only or dark-only theme, which disables the mode.
Column {
    id: settings

    property QuillionEnvironment environment

    readonly property int columnCount: Math.max(1, Math.floor((width + 10) / (104 + 10)))
    readonly property real cellWidth: Math.min(140, (width - (columnCount - 1) * 10) / columnCount)

    spacing: 8

    QuillionText {
        text: "Appearance"
        textStyle: "sectionLabel"
        color: settings.environment.textSecondary
    }

    AppearancePicker {
        objectName: "appearancePicker"
        width: settings.width
        environment: settings.environment
        enabled: !QuillionThemeStore.isFixedAppearance
    }

    Grid {
        topPadding: 4
        bottomPadding: 4
        columns: settings.columnCount
        columnSpacing: 10
        rowSpacing: 12

        Repeater {
            model: QuillionThemeStore.catalog

            ThemeSwatch {
                required property var modelData

                objectName: "swatch-" + modelData.id
                width: settings.cellWidth
                themeID: modelData.id
                name: modelData.name
                dark: settings.environment.dark
                selected: QuillionThemeStore.themeID === modelData.id
                environment: settings.environment
                onActivated: QuillionThemeStore.themeID = modelData.id
            }
        }
    }

    QuillionText {
        objectName: "appearanceFooter"
        visible: QuillionThemeStore.isFixedAppearance
        text: QuillionThemeStore.fixedAppearanceNote
        textStyle: "caption"
        color: settings.environment.textSecondary
    }
}

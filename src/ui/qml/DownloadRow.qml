import QtQuick
import QtQuick.Controls

// One activity: its bar, then its title at the left and its progress text at the right.
Column {
    id: row

    required property QtObject item

    // The bar keeps its last finite value: a report that is not a number leaves it unchanged.
    // (Rows being removed lose their item for a moment before the delegate goes.)
    readonly property real reported: row.item?.Progress ?? 0
    property real barValue: 0
    onReportedChanged: if (isFinite(reported)) barValue = reported
    Component.onCompleted: if (isFinite(reported)) barValue = reported

    topPadding: 5
    bottomPadding: 5

    Item {
        width: row.width
        height: 10

        ProgressBar {
            objectName: "bar"
            y: 2
            width: parent.width
            height: 6
            from: 0
            to: 100
            value: row.barValue
            indeterminate: row.item?.IsIntermediate ?? false
        }
    }

    Item {
        width: row.width
        height: Math.max(titleText.implicitHeight, progressText.implicitHeight)

        Label {
            id: titleText
            objectName: "title"
            anchors.left: parent.left
            anchors.right: progressText.left
            anchors.rightMargin: 8
            elide: Text.ElideRight
            text: row.item?.Title ?? ""
            color: "white"
            font.weight: Font.DemiBold
        }

        Label {
            id: progressText
            objectName: "progressText"
            anchors.right: parent.right
            anchors.verticalCenter: titleText.verticalCenter
            text: row.item?.ProgressText ?? ""
            color: "#808080"
            font.pixelSize: 12
        }
    }
}

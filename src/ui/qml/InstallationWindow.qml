import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A fixed-size progress display: a heading, the downloaded-bytes counter and one row per
// activity. Nothing here is clickable.
ApplicationWindow {
    id: window

    required property QtObject viewModel

    width: 500
    height: 300
    minimumWidth: 500
    maximumWidth: 500
    minimumHeight: 300
    maximumHeight: 300
    title: ""
    color: "#161616"

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.topMargin: 40
        anchors.rightMargin: 20
        anchors.bottomMargin: 20
        spacing: 0

        Label {
            objectName: "heading"
            Layout.alignment: Qt.AlignHCenter
            text: "Installation Zelvo Chat"
            font.pixelSize: 21
            color: "white"
        }

        Label {
            objectName: "counter"
            Layout.alignment: Qt.AlignHCenter
            visible: window.viewModel.HasVisibleDownloadBytes
            text: window.viewModel.DownloadedBytes
            font.pixelSize: 12
            color: "white"
        }

        ListView {
            objectName: "downloads"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            interactive: false
            model: window.viewModel.Downloads
            delegate: DownloadRow {
                width: ListView.view.width
            }
        }
    }
}

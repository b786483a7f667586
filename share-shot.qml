import QtQuick
import Tidewick.Share
ShareSheetView { model: shotModel }

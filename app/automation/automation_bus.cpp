/*
 * Answers D-Bus calls at one object path, for both the desktop's standard application interface
 * and the program's own automation methods. Once registerOn has put the object on a connection,
 * QtDBus passes incoming calls to handleMessage, which picks a branch by interface and member
 * name. Opening files leads to the automation centre's send picker, while device lists and sends
 * go to the scripted actions, which take a callback for the outcome. Replies are sent by closures
 * holding copies of the connection and the message, so they can still run after handleMessage has
 * returned. Devices travel as BusDevice structures, whose meta types the constructor registers.
 */
#include "app/automation/automation_bus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QPointer>
#include <QUrl>

#include "app/automation/automation_center.h"
#include "app/automation/scripted_actions.h"

namespace tidewick::app::bus_detail {

// One device as it travels on the bus: three strings, signature (sss). The order written below
// must match the order read and the a(sss) in the introspection text.
struct BusDevice {
    QString id;
    QString name;
    QString detail;
};

QDBusArgument& operator<<(QDBusArgument& argument, const BusDevice& device) {
    argument.beginStructure();
    argument << device.id << device.name << device.detail;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, BusDevice& device) {
    argument.beginStructure();
    argument >> device.id >> device.name >> device.detail;
    argument.endStructure();
    return argument;
}

}  // namespace tidewick::app::bus_detail

namespace tidewick::app {

using bus_detail::BusDevice;

const QString AutomationBus::serviceName = QStringLiteral("app.tidewick.Tidewick");
const QString AutomationBus::objectPath = QStringLiteral("/app/tidewick/Tidewick");
const QString AutomationBus::automationInterface = QStringLiteral("app.tidewick.Tidewick.Automation");
const QString AutomationBus::failedError = QStringLiteral("app.tidewick.Tidewick.Error.Failed");

namespace {

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");

// Written by hand and tied to handleMessage by nothing but care: a method added, renamed or given
// other arguments there must be changed here too.
const char* const introspection = R"xml(
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
  <interface name="app.tidewick.Tidewick.Automation">
    <method name="ListDevices"><arg type="a(sss)" name="devices" direction="out"/></method>
    <method name="SearchDevices">
      <arg type="s" name="search" direction="in"/>
      <arg type="a(sss)" name="devices" direction="out"/>
    </method>
    <method name="DevicesFor">
      <arg type="as" name="ids" direction="in"/>
      <arg type="a(sss)" name="devices" direction="out"/>
    </method>
    <method name="SendFiles">
      <arg type="as" name="files" direction="in"/>
      <arg type="s" name="device" direction="in"/>
      <arg type="b" name="wait_until_sent" direction="in"/>
      <arg type="s" name="result" direction="out"/>
    </method>
    <method name="SendText">
      <arg type="s" name="text" direction="in"/>
      <arg type="s" name="device" direction="in"/>
      <arg type="s" name="result" direction="out"/>
    </method>
  </interface>
)xml";

}  // namespace

// The centre and the actions are kept as references, so both must outlive this object. An empty
// activate function is allowed; Activate then only replies.
AutomationBus::AutomationBus(AutomationCenter& center, ScriptedActions& actions,
                             std::function<void()> activate, QObject* parent)
    : QDBusVirtualObject(parent), center_(center), actions_(actions), activate_(std::move(activate)) {
    // QtDBus can marshal a custom type inside a QVariant only once it is registered. The list
    // needs its own registration because the device replies carry a QList<BusDevice>.
    qDBusRegisterMetaType<BusDevice>();
    qDBusRegisterMetaType<QList<BusDevice>>();
}

// With claimName false, the object is reachable only through the connection's existing names.
bool AutomationBus::registerOn(QDBusConnection connection, bool claimName) {
    if (!connection.isConnected())
        return false;
    if (!connection.registerVirtualObject(objectPath, this, QDBusConnection::SingleNode))
        return false;
    // The name is claimed last, so a client that sees it appear finds the object already there. If
    // the claim fails the result is false, but the object stays registered on the connection.
    return !claimName || connection.registerService(serviceName);
}

QString AutomationBus::introspect(const QString&) const {
    return QString::fromUtf8(introspection);
}

// Returning true tells QtDBus that the message was dealt with here, so the error paths return true
// as well, after sending their own error reply.
bool AutomationBus::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const auto interface = message.interface();
    const auto member = message.member();
    const auto arguments = message.arguments();
    // Stops QtDBus from sending an automatic reply on return, since the real one may come later
    // from a callback.
    message.setDelayedReply(true);
    auto bus = connection;
    // Captures by value: the references passed to handleMessage may be gone when a callback
    // finally replies.
    auto reply = [bus, message](const QVariantList& values) mutable {
        bus.send(message.createReply(values));
    };
    auto fail = [bus, message](const QString& name, const QString& text) mutable {
        bus.send(message.createErrorReply(name, text));
    };
    auto devices = [](const std::vector<DeviceEntity>& entities) {
        QList<BusDevice> list;
        for (const auto& entity : entities)
            list.push_back({QString::fromStdString(entity.id), QString::fromStdString(entity.name),
                            QString::fromStdString(entity.detail)});
        return QVariantList{QVariant::fromValue(list)};
    };
    // Shared ending for both send methods: an error wins and the value is then ignored; otherwise
    // the value becomes the single string of the reply.
    auto result = [reply, fail](std::optional<std::string> error, std::string value) mutable {
        if (error)
            return fail(failedError, QString::fromStdString(*error));
        reply({QString::fromStdString(value)});
    };
    // Captures by reference, unlike the closures above, so it may be called only before
    // handleMessage returns and must not be handed to a callback.
    auto badArguments = [&] {
        fail(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
             QStringLiteral("Wrong arguments for ") + member);
        return true;
    };

    // D-Bus lets a caller leave the interface out. Open without one is taken as the application
    // method, because the automation interface has no member of that name; Activate without one
    // falls through to the unknown method error.
    if (interface == applicationInterface || (interface.isEmpty() && member == QLatin1String("Open"))) {
        if (member == QLatin1String("Activate")) {
            if (activate_)
                activate_();
            reply({});
            return true;
        }
        if (member == QLatin1String("Open") ||
            (member == QLatin1String("ActivateAction") && arguments.value(0).toString() == QLatin1String("send"))) {
            QStringList uris;
            if (member == QLatin1String("Open")) {
                uris = arguments.value(0).toStringList();
            } else {
                // ActivateAction("send", [<as uris>], {}): the desktop entry's action.
                const auto parameter = qdbus_cast<QVariantList>(arguments.value(1));
                // The action's parameter is an array of variants, and only its first element is
                // read. That element may still be wrapped in a QDBusVariant, and its string list
                // may still be marshalled in a QDBusArgument, so each layer is removed only if
                // present. An empty array leaves uris empty and ends in the error below.
                if (!parameter.isEmpty()) {
                    auto inner = parameter.first();
                    if (inner.userType() == qMetaTypeId<QDBusVariant>())
                        inner = inner.value<QDBusVariant>().variant();
                    uris = inner.userType() == qMetaTypeId<QDBusArgument>()
                               ? qdbus_cast<QStringList>(inner.value<QDBusArgument>())
                               : inner.toStringList();
                }
            }
            std::vector<std::filesystem::path> files;
            for (const auto& uri : uris) {
                const QUrl url(uri, QUrl::StrictMode);
                if (!url.isValid() || !url.isLocalFile() ||
                    !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) {
                    files.clear();
                    break;
                }
                files.emplace_back(url.toLocalFile().toStdString());
            }
            if (files.empty()) {
                fail(failedError, QStringLiteral("Select files or folders to send."));
                return true;
            }
            SendPickerRequest request;
            request.files = std::move(files);
            // The reply follows at once and means only that the picker was asked for, not that
            // anything was sent.
            center_.presentSendPicker(std::move(request));
            reply({});
            return true;
        }
        // Reached by other action names and by unknown members of the application interface.
        fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("No such action"));
        return true;
    }
    if (interface == automationInterface || interface.isEmpty()) {
        if (member == QLatin1String("ListDevices")) {
            actions_.allDevices([reply, devices](std::vector<DeviceEntity> list) mutable {
                reply(devices(list));
            });
            return true;
        }
        if (member == QLatin1String("SearchDevices")) {
            if (arguments.size() != 1)
                return badArguments();
            const auto search = arguments.value(0).toString().toStdString();
            // The search text is captured by copy because the list may arrive after this call has
            // returned; the filtering happens on arrival.
            actions_.allDevices([reply, devices, search](std::vector<DeviceEntity> list) mutable {
                reply(devices(ScriptedActions::entitiesMatching(list, search)));
            });
            return true;
        }
        if (member == QLatin1String("DevicesFor")) {
            if (arguments.size() != 1)
                return badArguments();
            std::vector<std::string> ids;
            for (const auto& id : arguments.value(0).toStringList())
                ids.push_back(id.toStdString());
            actions_.allDevices([reply, devices, ids](std::vector<DeviceEntity> list) mutable {
                reply(devices(ScriptedActions::entitiesFor(list, ids)));
            });
            return true;
        }
        if (member == QLatin1String("SendFiles")) {
            // Only the number of arguments is checked. Values go through QVariant conversions, so
            // one that cannot be converted becomes an empty list, an empty string or false.
            if (arguments.size() != 3)
                return badArguments();
            std::vector<std::string> files;
            for (const auto& file : arguments.value(0).toStringList())
                files.push_back(file.toStdString());
            actions_.sendFiles(files, arguments.value(1).toString().toStdString(),
                               arguments.value(2).toBool(), result);
            return true;
        }
        if (member == QLatin1String("SendText")) {
            if (arguments.size() != 2)
                return badArguments();
            actions_.sendText(arguments.value(0).toString().toStdString(),
                              arguments.value(1).toString().toStdString(), result);
            return true;
        }
    }
    // Reached by unknown interfaces as well as unknown members, so a caller gets an error at once
    // instead of waiting for a timeout.
    fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
         QStringLiteral("No such method: ") + member);
    return true;
}

}  // namespace tidewick::app

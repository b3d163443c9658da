/*
 * Checks how analytics events become compact JSON and are read back, when their setters signal,
 * and how the timer and the counter arrive at their values. The decoding tests start from an event
 * filled with non-default values and compare all five fields, so a field that decoding wrongly
 * skips or wrongly touches shows up. Two kinds of bad input are kept apart: JSON with missing or
 * mistyped members resets fields to defaults, while text that does not parse leaves the event as
 * it was.
 */
#include "analytics/ZAnalyticsEvent.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The expected state of one event. The tests fill it by position, so the order of the members must
// match the braced lists below.
struct Fields
{
    qlonglong timestamp;
    QString name;
    QString category;
    ZAnalyticsEvent::EventType type;
    QVariant value;
};

// The label goes into a scoped trace, so a failure in this shared helper names the case it came
// from.
void expectFields(const ZAnalyticsEvent& e, const Fields& f, const std::string& label)
{
    SCOPED_TRACE(label);
    EXPECT_EQ(e.timestamp(), f.timestamp);
    EXPECT_EQ(e.name(), f.name);
    EXPECT_EQ(e.category(), f.category);
    EXPECT_EQ(e.type(), f.type);
    // QVariant's comparison converts between number types, so 3 equals 3.0. Validity and type are
    // compared separately to tell an int from a double.
    EXPECT_EQ(e.value().isValid(), f.value.isValid());
    EXPECT_EQ(e.value().userType(), f.value.userType());
    EXPECT_EQ(e.value(), f.value);
}

// A filled event whose every field differs from the decoding defaults.
void fill(ZAnalyticsEvent& e)
{
    // If decoding left a missing member's field alone, one of these values would still be there
    // afterwards and the comparison would fail.
    e.setTimestamp(42);
    e.setName(QStringLiteral("OLD"));
    e.setCategory(QStringLiteral("OLD | CAT"));
    e.setType(ZAnalyticsEvent::EventCounter);
    e.setValue(QStringLiteral("old"));
}

} // namespace

TEST(AnalyticsEvent, EncodesTheFiveMembersAsCompactJson)
{
    ZAnalyticsEvent e;
    e.setType(ZAnalyticsEvent::EventAction);
    e.setCategory(QStringLiteral("FEATURE | STITCHING"));
    e.setName(QStringLiteral("STITCH AS"));
    e.setValue(1);
    e.setTimestamp(1000);
    // QJsonObject keeps its keys sorted, so the members come out alphabetically whatever the order
    // of the setters above.
    EXPECT_EQ(e.toJsonString(),
              QStringLiteral(R"({"category":"FEATURE | STITCHING","name":"STITCH AS","timestamp":1000,"type":"action","value":1})"));

    ZAnalyticsEvent fresh;
    EXPECT_FALSE(fresh.value().isValid());
    // An event without a value still writes the member, as null, so the object has five members in
    // every case checked here.
    EXPECT_TRUE(fresh.toJsonObject().value(QStringLiteral("value")).isNull());
    EXPECT_EQ(fresh.toJsonObject().size(), 5);

    // Types outside the three are written as "unknow" and read back as actions.
    e.setType(static_cast<ZAnalyticsEvent::EventType>(7));
    EXPECT_EQ(e.toJsonObject().value(QStringLiteral("type")).toString(), QStringLiteral("unknow"));
    ZAnalyticsEvent back;
    // Starting from EventCounter shows that the EventAction below comes from the decoding and not
    // from a new event's initial state.
    back.setType(ZAnalyticsEvent::EventCounter);
    back.fromJsonString(e.toJsonString());
    EXPECT_EQ(back.type(), ZAnalyticsEvent::EventAction);
}

TEST(AnalyticsEvent, EncodingAndDecodingKeepsTheFieldsAndTypes)
{
    const qlonglong bigStamp = 1766150000123LL; // beyond 32 bits, exact in a double
    const ZAnalyticsEvent::EventType types[] = {ZAnalyticsEvent::EventAction, ZAnalyticsEvent::EventDuration,
                                                ZAnalyticsEvent::EventCounter};
    for (ZAnalyticsEvent::EventType t : types) {
        ZAnalyticsEvent e;
        e.setType(t);
        e.setTimestamp(bigStamp);
        // The quotes and the accented letter need escaping or encoding in the text and must come
        // back unchanged.
        e.setName(QStringLiteral("N \"quoted\" \u00e9"));
        e.setCategory(QStringLiteral("A | B"));
        e.setValue(qint64(123456));
        ZAnalyticsEvent back;
        back.fromJsonString(e.toJsonString());
        // Integers come back as floating-point values of the same number.
        expectFields(back, {bigStamp, e.name(), e.category(), t, QVariant(123456.0)},
                     ZAnalyticsEvent::typeName(t).toStdString());
    }
}

TEST(AnalyticsEvent, DecodesMissingAndMistypedMembersToDefaults)
{
    struct Case
    {
        const char* text;
        Fields expected;
    };
    // Each text is decoded into a filled event, so a 0 or an empty field is the decoder's doing.
    // Timestamps are converted and rounded: "1500" gives 1500, 1500.6 gives 1501 and "soon" gives
    // 0. Name and category accept strings only, so 5 and true become empty. Type names are
    // case-sensitive, so "Counter" falls back to EventAction. An array is valid JSON and counts as
    // an object without members, which resets every field.
    const Case cases[] = {
        {R"({"name":"ONLY"})", {0, "ONLY", "", ZAnalyticsEvent::EventAction, QVariant()}},
        {"[1,2,3]", {0, "", "", ZAnalyticsEvent::EventAction, QVariant()}},
        {R"({"timestamp":"1500"})", {1500, "", "", ZAnalyticsEvent::EventAction, QVariant()}},
        {R"({"timestamp":1500.6})", {1501, "", "", ZAnalyticsEvent::EventAction, QVariant()}},
        {R"({"timestamp":"soon"})", {0, "", "", ZAnalyticsEvent::EventAction, QVariant()}},
        {R"({"name":5,"category":true})", {0, "", "", ZAnalyticsEvent::EventAction, QVariant()}},
        {R"({"type":"duration"})", {0, "", "", ZAnalyticsEvent::EventDuration, QVariant()}},
        {R"({"type":"counter"})", {0, "", "", ZAnalyticsEvent::EventCounter, QVariant()}},
        {R"({"type":"Counter"})", {0, "", "", ZAnalyticsEvent::EventAction, QVariant()}},
        {R"({"type":"unknow"})", {0, "", "", ZAnalyticsEvent::EventAction, QVariant()}},
        {R"({"value":null})", {0, "", "", ZAnalyticsEvent::EventAction, QVariant()}},
        {R"({"value":7})", {0, "", "", ZAnalyticsEvent::EventAction, QVariant(7.0)}},
        {R"({"value":"text"})", {0, "", "", ZAnalyticsEvent::EventAction, QVariant(QStringLiteral("text"))}},
        {R"({"value":false})", {0, "", "", ZAnalyticsEvent::EventAction, QVariant(false)}},
    };
    for (const Case& c : cases) {
        ZAnalyticsEvent e;
        fill(e);
        e.fromJsonString(QString::fromUtf8(c.text));
        expectFields(e, c.expected, c.text);
    }
}

TEST(AnalyticsEvent, TextThatIsNotJsonChangesNothing)
{
    ZAnalyticsEvent e;
    fill(e);
    QSignalSpy spy(&e, &ZAnalyticsEvent::timestampChanged);
    // The last text differs from a valid object only by its trailing comma. That is a parse error,
    // so not even the name before it is taken over.
    for (const char* bad : {"", "{", "not json", R"({"name":"X",})"}) {
        e.fromJsonString(QString::fromUtf8(bad));
        expectFields(e, {42, "OLD", "OLD | CAT", ZAnalyticsEvent::EventCounter, QVariant(QStringLiteral("old"))},
                     bad);
    }
    // A decode that reset the timestamp to 0 and then put 42 back would pass the field checks but
    // be caught here.
    EXPECT_EQ(spy.count(), 0);
}

TEST(AnalyticsEvent, SettersSignalOnlyChanges)
{
    ZAnalyticsEvent e;
    fill(e);
    // The spies are attached after the first fill(), so the changes it made are not counted.
    QSignalSpy name(&e, &ZAnalyticsEvent::nameChanged);
    QSignalSpy category(&e, &ZAnalyticsEvent::categoryChanged);
    QSignalSpy stamp(&e, &ZAnalyticsEvent::timestampChanged);
    QSignalSpy type(&e, &ZAnalyticsEvent::typeChanged);
    QSignalSpy value(&e, &ZAnalyticsEvent::valueChanged);

    fill(e); // the same values again
    e.setValue(QVariant(QStringLiteral("old")));
    for (QSignalSpy* s : {&name, &category, &stamp, &type, &value})
        EXPECT_EQ(s->count(), 0);

    e.setName(QStringLiteral("NEW"));
    e.setCategory(QStringLiteral("NEW | CAT"));
    e.setTimestamp(43);
    e.setType(ZAnalyticsEvent::EventDuration);
    e.setValue(3);
    // The check has to be fatal, because at(0) below would be out of range on an empty spy.
    for (QSignalSpy* s : {&name, &category, &stamp, &type, &value})
        ASSERT_EQ(s->count(), 1);
    EXPECT_EQ(name.at(0).at(0).toString(), QStringLiteral("NEW"));
    EXPECT_EQ(stamp.at(0).at(0).toLongLong(), 43);
    EXPECT_EQ(type.at(0).at(0).value<ZAnalyticsEvent::EventType>(), ZAnalyticsEvent::EventDuration);
    EXPECT_EQ(value.at(0).at(0).value<QVariant>(), QVariant(3));

    // Decoding goes through the setters: only changed fields signal.
    e.fromJsonObject(e.toJsonObject());
    EXPECT_EQ(name.count(), 1);
    EXPECT_EQ(stamp.count(), 1);
    EXPECT_EQ(value.count(), 1); // 3 and 3.0 are equal variants

    // Raw events follow the same rule: the first two setter calls repeat the constructor's values
    // and stay silent, the next two each signal once.
    ZAnalyticsRawEvent raw(4, QStringLiteral("{}"));
    QSignalSpy id(&raw, &ZAnalyticsRawEvent::idChanged);
    QSignalSpy text(&raw, &ZAnalyticsRawEvent::valueChanged);
    raw.setId(4);
    raw.setValue(QStringLiteral("{}"));
    raw.setId(5);
    raw.setValue(QStringLiteral("[]"));
    EXPECT_EQ(id.count(), 1);
    EXPECT_EQ(text.count(), 1);
    EXPECT_EQ(raw.id(), 5);
    EXPECT_EQ(raw.value(), QStringLiteral("[]"));
}

TEST(AnalyticsEvent, TimerMeasuresFromItsLastStartAndKeepsItsTimestamp)
{
    ZAnalyticsEventTimer timer;
    EXPECT_EQ(timer.type(), ZAnalyticsEvent::EventDuration);
    // A timer begins with a valid int 0, while stop() leaves a 64-bit value. The type is checked
    // on its own because equal numbers of both types compare equal.
    EXPECT_EQ(timer.value(), QVariant(int(0)));
    EXPECT_EQ(timer.value().userType(), QMetaType::Int);
    EXPECT_STREQ(timer.metaObject()->className(), "ZAnalyticsEventTimer");
    // Set by hand so that the last check can tell whether start() or stop() replaced it.
    timer.setTimestamp(1000);

    timer.start();
    // Let the monotonic clock move on, so that a measure from the first start would exceed one
    // from the second.
    QElapsedTimer gap;
    gap.start();
    while (gap.elapsed() < 3) {
    }
    // A leftover value that the second start() has to put back to 0.
    timer.setValue(99);
    QElapsedTimer sinceSecond;
    // This clock starts just before the timer and is read just after stop(), so its span encloses
    // the measured one and is an upper bound. With a bound of 3 ms, a measure from the first start
    // would come to about 6 ms and fail.
    sinceSecond.start();
    timer.start();
    EXPECT_EQ(timer.value(), QVariant(int(0)));
    while (sinceSecond.elapsed() < 3) { // a measure of at least 1 ms
    }
    timer.stop();
    const qint64 bound = sinceSecond.elapsed();
    EXPECT_EQ(timer.value().userType(), QMetaType::LongLong);
    EXPECT_LE(timer.value().toLongLong(), bound);
    EXPECT_GE(timer.value().toLongLong(), 0);
    EXPECT_EQ(timer.timestamp(), 1000);
}

TEST(AnalyticsEvent, CounterFollowsItsCountWithoutLowerBound)
{
    ZAnalyticsEventCounter down;
    EXPECT_EQ(down.type(), ZAnalyticsEvent::EventCounter);
    // Unlike the timer, a new counter has no value at all until its first change.
    EXPECT_FALSE(down.value().isValid());
    down.decrease();
    // One step down from the initial 0 gives -1; the count is not held at 0.
    EXPECT_EQ(down.count(), -1);
    EXPECT_EQ(down.value(), QVariant(int(-1)));

    ZAnalyticsEventCounter up;
    up.increase();
    up.increase();
    up.increase();
    up.decrease();
    // Three steps up and one down leave 2, and the event's value follows the count as an int.
    EXPECT_EQ(up.count(), 2);
    EXPECT_EQ(up.value().userType(), QMetaType::Int);
    EXPECT_EQ(up.value().toInt(), 2);
    // No meta-object of its own: it reports itself as a plain event.
    EXPECT_EQ(up.metaObject(), &ZAnalyticsEvent::staticMetaObject);
    // The type written to JSON comes from the event's type field, so it is "counter" even though
    // the meta-object is that of the base class.
    EXPECT_EQ(up.toJsonObject().value(QStringLiteral("type")).toString(), QStringLiteral("counter"));
}

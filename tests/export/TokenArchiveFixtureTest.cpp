/*
 * Checks that a token template laid out as a foreign keyed archive can be read, rendered and
 * written again. platformArchive builds the archive by hand as XML text, and the test turns it
 * into a binary property list before billvaneDataUnserialize sees it. The tokens read are then
 * checked by class and by text, and a second pass through billvaneDataSerialize must render the
 * same.
 */
#include "export/QBToken.h"
#include "export/QBTokenCurrency.h"
#include "export/QBTokenDate.h"

#include "platform/foundation/Plist.h"

#include <gtest/gtest.h>

namespace {

// A reference to another object, in the form an XML property list gives it: a dictionary with the
// single key CF$UID. The number is a position in the $objects array.
QByteArray uid(int n)
{
    return "<dict><key>CF$UID</key><integer>" + QByteArray::number(n) + "</integer></dict>";
}

// A template as the original platform's archiver lays it out: a mutable array, a mutable string
// in its dictionary form, tokens whose class entries name the whole chain, a token without
// option, and the platform's own value of the currency-name option.
QByteArray platformArchive()
{
    // References are positions, so the order of the appends below is part of the data. An entry
    // put in the middle shifts each later one, and the uid() calls and the trailing numbers have
    // to follow.
    QByteArray objects;
    objects += "<string>$null</string>";                                                      // 0
    // The template itself: its items are entry 2 (the text), 4 (the date token) and 9 (the
    // currency token), and its class is entry 13.
    objects += "<dict><key>NS.objects</key><array>" + uid(2) + uid(4) + uid(9) + "</array>"
               "<key>$class</key>" + uid(13) + "</dict>";                                    // 1 array
    objects += "<dict><key>NS.string</key><string>Re: </string><key>$class</key>" + uid(3) + "</dict>";  // 2
    objects += "<dict><key>$classname</key><string>NSMutableString</string><key>$classes</key><array>"
               "<string>NSMutableString</string><string>NSString</string><string>NSObject</string></array></dict>";  // 3
    // A token holds references for its title, key and option rather than the texts themselves; 5,
    // 6 and 7 are the three strings appended next.
    objects += "<dict><key>title</key>" + uid(5) + "<key>key</key>" + uid(6) + "<key>option</key>" + uid(7)
               + "<key>$class</key>" + uid(8) + "</dict>";                                  // 4 date token
    // Three entries in one append, so the class description after it is number 8.
    objects += "<string>Date</string><string>date</string><string>year</string>";          // 5, 6, 7
    objects += "<dict><key>$classname</key><string>QBTokenDate</string><key>$classes</key><array>"
               "<string>QBTokenDate</string><string>QBToken</string><string>NSObject</string></array></dict>";  // 8
    // The option refers forward to entry 14, the last one, so a reader cannot count on the objects
    // it needs having come earlier in the array.
    objects += "<dict><key>title</key>" + uid(10) + "<key>key</key>" + uid(11) + "<key>option</key>" + uid(14)
               + "<key>$class</key>" + uid(12) + "</dict>";                                 // 9 currency token
    objects += "<string>Currency</string><string>currencyCode</string>";                   // 10, 11
    objects += "<dict><key>$classname</key><string>QBTokenCurrency</string><key>$classes</key><array>"
               "<string>QBTokenCurrency</string><string>QBToken</string><string>NSObject</string></array></dict>";  // 12
    objects += "<dict><key>$classname</key><string>NSMutableArray</string><key>$classes</key><array>"
               "<string>NSMutableArray</string><string>NSArray</string><string>NSObject</string></array></dict>";  // 13
    objects += "<string>currency</string>";                                                 // 14
    // Reading starts at $top, whose root refers to entry 1, the array.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>$archiver</key><string>NSKeyedArchiver</string><key>$version</key><integer>100000</integer>"
           "<key>$top</key><dict><key>root</key>" + uid(1) + "</dict>"
           "<key>$objects</key><array>" + objects + "</array></dict></plist>";
}

}  // namespace

TEST(TokenArchiveFixtureTest, ReadsTemplatesArchivedByThePlatform)
{
    const Result<Value> xml = readPlist(platformArchive());
    ASSERT_TRUE(xml) << xml.error().message.toStdString();
    PlistWriteOptions binary;
    binary.format = PlistFormat::Binary;
    binary.uidReferences = true;
    // The binary form with uidReferences set is what the template reader gets, so the CF$UID
    // dictionaries have to reach it as references.
    const Result<QByteArray> data = writePlist(*xml, binary);
    ASSERT_TRUE(data);

    const std::optional<TokenTemplate> read = billvaneDataUnserialize(*data);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3);
    EXPECT_EQ(std::get<QString>(read->at(0)), QStringLiteral("Re: "));
    // The cast gives null unless the reader built the subclass named in the archive; a plain
    // QBToken carrying the same texts would stop the test here.
    const auto date = std::dynamic_pointer_cast<QBTokenDate>(std::get<std::shared_ptr<QBToken>>(read->at(1)));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->title(), QStringLiteral("Date"));
    EXPECT_EQ(date->option(), QStringLiteral("year"));
    const auto currency = std::dynamic_pointer_cast<QBTokenCurrency>(std::get<std::shared_ptr<QBToken>>(read->at(2)));
    ASSERT_TRUE(currency);
    EXPECT_EQ(currency->option(), QStringLiteral("currency"));

    // The object has a currency code but no date, so the date token adds nothing and the result is
    // "Re: " followed directly by the currency.
    const ValueTokenObject object(Value(Value::Dictionary{{QStringLiteral("currencyCode"), Value("XYZ")}}));
    // An unknown code stays the code under the platform's name option.
    EXPECT_EQ(QBToken::stringForObject(object, *read), QStringLiteral("Re: XYZ"));

    // What this program writes of it reads back the same.
    const std::optional<TokenTemplate> again = billvaneDataUnserialize(billvaneDataSerialize(*read));
    ASSERT_TRUE(again);
    EXPECT_EQ(QBToken::stringForObject(object, *again), QStringLiteral("Re: XYZ"));
}

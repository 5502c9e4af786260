#!/usr/bin/python3
"""A mail sent with the vCard option carries the user's own card: the library's case
(MailItemTest.ASentMailWithTheVCardOptionCarriesTheCard) writes the sent mail as an Internet message,
which Python's email parses without defects; its card part is read by python3-vobject.
"""
import email
import email.policy
import os
import sys
import tempfile

import vobject

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vcardmail-") as work:
        eml = os.path.join(work, "sent.eml")
        env = dict(os.environ, MAILITEM_VCARD_EML="Z:" + eml.replace("/", "\\"))
        code, out, _ = run_wine([exe, "--gtest_filter=MailItemTest.ASentMailWithTheVCardOptionCarriesTheCard"],
                                env=env, merge=True)
        if code != 0 or not os.path.exists(eml):
            print(out)
            print("FAILED: the library's case did not write the message")
            return 1
        with open(eml, "rb") as f:
            msg = email.message_from_bytes(f.read(), policy=email.policy.default)
        failures = []
        for part in msg.walk():
            if part.defects:
                failures.append("defects %r in %s" % (part.defects, part.get_content_type()))
        cards = [p for p in msg.iter_attachments() if (p.get_filename() or "").lower().endswith(".vcf")]
        if len(cards) != 1:
            failures.append("%d card parts" % len(cards))
        else:
            text = cards[0].get_payload(decode=True).decode("cp1252")
            card = vobject.readOne(text)
            if card.name != "VCARD":
                failures.append("no VCARD: %r" % card.name)
            print("card with", sorted(card.contents.keys()))
        if str(msg["subject"]) != "mit Karte":
            failures.append("subject %r" % str(msg["subject"]))
        for failure in failures:
            print("FAILED:", failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

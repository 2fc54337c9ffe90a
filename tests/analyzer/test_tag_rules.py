"""Tag rules on MediaInfo fields that no small fixture can carry (Dolby Vision,
Atmos, DTS-HD, scope crops...), through the same derivation as analyze()."""
import pytest

from core.analyzer import MediaAnalyzer


def analysis(video=None, audio=(), text=(), general=None):
    return MediaAnalyzer._from_fields(
        "/x/film.mkv",
        general=general or {"Format": "Matroska"},
        video=[video] if video is not None else [],
        audio=list(audio),
        text=list(text),
    )


@pytest.mark.parametrize(
    "width, height, tag",
    [
        (3840, 2160, "2160p"), (3840, 1600, "2160p"), (3996, 2160, "2160p"), (3840, 1608, "2160p"),
        (1920, 1080, "1080p"), (1920, 800, "1080p"), (1920, 1040, "1080p"), (1440, 1080, "1080p"),
        (1916, 796, "1080p"), (2560, 1440, "1080p"),
        (1280, 720, "720p"), (1280, 536, "720p"), (1280, 544, "720p"), (960, 720, "720p"),
        (720, 576, "576p"), (1024, 576, "576p"), (1024, 436, "576p"), (704, 576, "576p"),
        (720, 480, "480p"), (854, 480, "480p"), (640, 360, "480p"),
    ],
)
def test_resolution_classes(width, height, tag):
    a = analysis({"Format": "AVC", "Width": str(width), "Height": str(height)})
    assert a.resolution_tag == tag


@pytest.mark.parametrize(
    "fields, tag",
    [
        ({}, "SDR"),
        ({"transfer_characteristics": "BT.709"}, "SDR"),
        ({"HDR_Format": "SMPTE ST 2086", "HDR_Format_Compatibility": "HDR10", "transfer_characteristics": "PQ"}, "HDR10"),
        ({"transfer_characteristics": "PQ"}, "HDR"),
        ({"transfer_characteristics": "HLG"}, "HLG"),
        ({"HDR_Format": "SMPTE ST 2094 App 4", "HDR_Format_Compatibility": "HDR10+ Profile B / HDR10"}, "HDR10+"),
        ({"HDR_Format": "Dolby Vision", "transfer_characteristics": "PQ"}, "DV"),
        ({"HDR_Format": "Dolby Vision / SMPTE ST 2086", "HDR_Format_Compatibility": "Blu-ray / HDR10"}, "DV.HDR10"),
        ({"HDR_Format": "Dolby Vision / SMPTE ST 2094 App 4", "HDR_Format_Compatibility": "HDR10 / HDR10+ Profile A"}, "DV.HDR10+"),
        ({"HDR_Format": "Dolby Vision", "transfer_characteristics": "HLG"}, "DV.HLG"),
    ],
)
def test_hdr_tags(fields, tag):
    assert analysis({"Format": "HEVC", "Width": "3840", "Height": "2160", **fields}).hdr_color_tag == tag


@pytest.mark.parametrize(
    "fields, tag",
    [
        ({"Format": "AVC", "Encoded_Library_Name": "x264"}, "x264"),
        ({"Format": "AVC"}, "AVC"),
        ({"Format": "AVC", "Encoded_Library": "x264 - core 164 r3095"}, "x264"),
        ({"Format": "HEVC", "Encoded_Library_Name": "x265"}, "x265"),
        ({"Format": "HEVC", "Encoded_Library_Name": "ATEME Titan File"}, "HEVC"),
        ({"Format": "AV1"}, "AV1"),
        ({"Format": "VC-1"}, "VC1"),
        ({"Format": "VP9"}, "VP9"),
        ({"Format": "MPEG Video", "Format_Version": "Version 2"}, "MPEG2"),
        ({"Format": "MPEG Video", "Format_Version": "Version 1"}, "MPEG1"),
        ({"Format": "MPEG Video"}, "MPEG2"),
        ({"Format": "MPEG Video", "CodecID": "mpg1"}, "MPEG1"),
        ({"Format": "MPEG Video", "Format_Version": "Version 2", "CodecID": "mpg1"}, "MPEG2"),
        ({"Format": "MPEG-4 Visual", "Encoded_Library_Name": "XviD"}, "XviD"),
        ({"Format": "MPEG-4 Visual", "CodecID": "XVID"}, "XviD"),
        ({"Format": "MPEG-4 Visual", "CodecID": "xvid"}, "XviD"),
        ({"Format": "MPEG-4 Visual", "CodecID": "V_MS/VFW/FOURCC / XVID"}, "XviD"),
        ({"Format": "MPEG-4 Visual", "CodecID": "DIVX"}, "DivX"),
        ({"Format": "MPEG-4 Visual", "CodecID": "DX50"}, "DivX"),
        ({"Format": "MPEG-4 Visual", "CodecID": "V_MS/VFW/FOURCC / DX50"}, "DivX"),
        ({"Format": "MPEG-4 Visual", "CodecID": "FMP4", "Encoded_Library_Name": "DivX"}, "DivX"),
        ({"Format": "MPEG-4 Visual", "CodecID": "FMP4"}, "MPEG4"),
        ({"Format": "MPEG-4 Visual", "CodecID": "V_MPEG4/ISO/ASP"}, "MPEG4"),
        ({"Format": "MPEG-4 Visual"}, "MPEG4"),
        ({"Format": "H.263"}, "H263"),
        ({"Format": "Sorenson Spark"}, "SorensonSpark"),
    ],
)
def test_video_codec_tags(fields, tag):
    assert analysis({"Width": "1920", "Height": "1080", **fields}).video_codec_tag == tag


@pytest.mark.parametrize("fields", [{"Format": "Théora-2.0"}, {"Format": "-"}, {"Format": "MPEG-4 Visual", "CodecID": "X.V"}])
def test_video_codec_tag_is_one_word(fields):
    # A hyphen or a full stop inside the tag would split the release name's fields.
    tag = analysis({"Width": "1920", "Height": "1080", **fields}).video_codec_tag
    assert tag.isascii() and tag.isalnum() or tag == ""


@pytest.mark.parametrize(
    "fields, codec, channels, channel_str, atmos",
    [
        ({"Format": "MLP FBA", "Format_Commercial_IfAny": "Dolby TrueHD with Dolby Atmos",
          "Format_AdditionalFeatures": "16-ch", "Channel(s)": "8", "ChannelLayout": "L R C LFE Ls Rs Lb Rb"},
         "TRUEHD", 8, "7.1", True),
        ({"Format": "MLP FBA", "Format_Commercial_IfAny": "Dolby TrueHD", "Channel(s)": "6"}, "TRUEHD", 6, "5.1", False),
        ({"Format": "E-AC-3", "Format_Commercial_IfAny": "Dolby Digital Plus with Dolby Atmos",
          "Format_AdditionalFeatures": "JOC", "Channel(s)": "6"}, "EAC3", 6, "5.1", True),
        ({"Format": "DTS", "Format_Commercial_IfAny": "DTS-HD Master Audio", "Format_AdditionalFeatures": "XLL",
          "Channel(s)": "8 / 6", "ChannelLayout": "C L R Ls Rs Lb Rb LFE"}, "DTS-HD.MA", 8, "7.1", False),
        ({"Format": "DTS", "Format_AdditionalFeatures": "XLL X", "Channel(s)": "8"}, "DTS-X", 8, "7.1", False),
        ({"Format": "DTS", "Format_AdditionalFeatures": "XBR", "Channel(s)": "6"}, "DTS-HD.HRA", 6, "5.1", False),
        ({"Format": "DTS", "Channel(s)": "6"}, "DTS", 6, "5.1", False),
        ({"Format": "AC-3", "Channel(s)": "2", "ChannelLayout": "L R"}, "AC3", 2, "2.0", False),
        ({"Format": "AC-3", "Channel(s)": "3", "ChannelLayout": "L R LFE"}, "AC3", 3, "2.1", False),
        ({"Format": "AAC", "Channel(s)": "1", "ChannelLayout": "C"}, "AAC", 1, "1.0", False),
        ({"Format": "FLAC", "Channel(s)": "6", "ChannelLayout": "L R C Ls Rs Cb"}, "FLAC", 6, "6.0", False),
        ({"Format": "PCM", "Channel(s)": "2"}, "LPCM", 2, "2.0", False),
        ({"Format": "Opus", "Channel(s)": "2"}, "OPUS", 2, "2.0", False),
        ({"Format": "MPEG Audio", "Format_Profile": "Layer 3", "Channel(s)": "2"}, "MP3", 2, "2.0", False),
        ({}, "", 0, "", False),
    ],
)
def test_audio_tracks(fields, codec, channels, channel_str, atmos):
    (track,) = analysis(audio=[fields]).audio_tracks
    assert (track.clean_codec, track.channels, track.channel_str, track.is_atmos) == (codec, channels, channel_str, atmos)


@pytest.mark.parametrize("value, expected", [("640000", 640000), ("Unknown / 1509000", 1509000), ("", None), ("0", None)])
def test_audio_bitrate(value, expected):
    (track,) = analysis(audio=[{"Format": "AC-3", "BitRate": value} if value else {"Format": "AC-3"}]).audio_tracks
    assert track.bitrate == expected


def test_video_bitrate_in_kilobits_with_fallbacks():
    assert analysis({"Format": "HEVC", "BitRate": "35420871"}).video_bitrate == 35421
    assert analysis({"Format": "HEVC", "BitRate_Nominal": "8000000"}).video_bitrate == 8000
    # No stream figure: the overall rate less the audio.
    a = analysis({"Format": "HEVC"}, audio=[{"Format": "AC-3", "BitRate": "640000"}],
                 general={"Format": "Matroska", "OverallBitRate": "30640000"})
    assert a.video_bitrate == 30000
    assert analysis({"Format": "HEVC"}).video_bitrate == 0


def au(language="", title=""):
    return {"Format": "AC-3", "Language": language, "Title": title}


def sub(language="", forced="No"):
    return {"Format": "PGS", "Language": language, "Forced": forced}


@pytest.mark.parametrize(
    "audio, text, tags",
    [
        ([au("fr")], [], ["VFF"]),
        ([au("fr"), au("en")], [], ["MULTI", "VFF"]),
        ([au("fr-CA")], [], ["VFQ"]),
        ([au("fr", "VFQ 5.1"), au("en")], [], ["MULTI", "VFQ"]),
        ([au("fr", "Québec")], [], ["VFQ"]),
        ([au("fr-BE")], [], ["VFB"]),
        ([au("fr", "VFF"), au("fr", "VFQ"), au("en")], [], ["MULTI", "VF2"]),
        ([au("fr", "VFF"), au("fr-CA")], [], ["VF2"]),
        ([au("fr", "VFF"), au("fr", "Commentaire")], [], ["VFF"]),
        ([au("und", "VFF")], [], ["VFF"]),
        ([au("fre"), au("und")], [], ["VFF"]),
        ([au("en")], [sub("fr")], ["VOSTFR"]),
        ([au("ja"), au("en")], [sub("en"), sub("fr", "Yes")], ["VOSTFR"]),
        ([au("en")], [sub("en")], ["VO"]),
        ([au("und")], [], []),
        ([], [], []),
    ],
)
def test_language_tags(audio, text, tags):
    assert analysis({"Format": "AVC"}, audio=audio, text=text).detected_language_tags == tags


def test_subtitle_records_and_title():
    a = analysis({"Format": "AVC"}, text=[sub("fr", "Yes"), {"Format": "ASS", "Title": "Complets"}],
                 general={"Format": "Matroska", "Movie": "Titre interne", "FileSize": "1234"})
    assert [(s.language, s.is_forced, s.format, s.title) for s in a.subtitle_tracks] == [
        ("fr", True, "PGS", ""), ("", False, "ASS", "Complets")]
    assert (a.internal_title, a.file_size_bytes) == ("Titre interne", 1234)


BIG = "1" + "0" * 25  # a 26-digit BPS tag


@pytest.mark.parametrize(
    "video, audio, general, read, expected",
    [
        ({"Format": "AVC", "BitRate": BIG}, [], {}, lambda a: a.video_bitrate, 0),
        ({"Format": "AVC", "BitRate": "1e30"}, [], {}, lambda a: a.video_bitrate, 0),
        ({"Format": "AVC"}, [], {"OverallBitRate": BIG}, lambda a: a.video_bitrate, 0),
        # Still within 64 bits once in kb/s.
        ({"Format": "AVC", "BitRate": "9" * 19}, [], {}, lambda a: a.video_bitrate, 10**16),
        # Two huge audio rates do not wrap round when the video's share is derived.
        ({"Format": "AVC"}, [{"Format": "AC-3", "BitRate": "9223372036854775000"}] * 2,
         {"OverallBitRate": "30640000"}, lambda a: a.video_bitrate, 0),
        ({"Format": "AVC", "Width": "1e30", "Height": "1e30"}, [], {},
         lambda a: (a.width, a.height, a.resolution_tag), (0, 0, "")),
        ({"Format": "AVC", "Width": "1920", "Height": BIG}, [], {},
         lambda a: (a.width, a.height, a.resolution_tag), (1920, 0, "1080p")),
        ({"Format": "AVC", "BitDepth": "1e400", "FrameRate": "1e400"}, [], {},
         lambda a: (a.bit_depth, a.framerate), (0, 0.0)),
        ({"Format": "AVC", "Duration": "1e400"}, [], {"Duration": "1e400"}, lambda a: a.duration, 0.0),
        ({"Format": "AVC"}, [{"Format": "AC-3", "BitRate": BIG, "Channel(s)": "1e30"}], {},
         lambda a: [(t.bitrate, t.channels, t.channel_str) for t in a.audio_tracks], [(None, 0, "")]),
        ({"Format": "AVC"}, [], {"FileSize": BIG}, lambda a: a.file_size_bytes, 0),
    ],
    ids=["bps-26-digits", "bps-1e30", "overall-26-digits", "bps-19-digits", "audio-sum", "width-1e30",
         "height-26-digits", "depth-rate-inf", "duration-inf", "audio-track", "file-size"],
)
def test_numbers_out_of_range_count_as_missing(video, audio, general, read, expected):
    assert read(analysis(video, audio=audio, general={"Format": "Matroska", **general})) == expected

#include "imageio/pngread.h"

#include "common/memory.h"
#include "imageio/bytesource.h"
#include "imageio/checksum.h"
#include "imageio/pngbytes.h"
#include "imageio/pngchunks.h"
#include "imageio/pngunfilter.h"
#include "imageio/readerror.h"
#include "imageio/stagering.h"
#include "parallel/threadpriority.h"
#include "parallel/workerpool.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

namespace raylight::imageio {
namespace {

constexpr std::uint32_t maxDimension = 0x7FFFFFFF;
// One filtered row may take this much; wider maps are refused before any row is allocated.
constexpr std::uint64_t maxFilteredRow = std::uint64_t{1} << 30;

const char* colorTypeName(int colorType) {
    switch (colorType) {
    case 0:
        return "greyscale";
    case 2:
        return "truecolour";
    case 3:
        return "indexed-colour";
    case 4:
        return "greyscale with alpha";
    case 6:
        return "truecolour with alpha";
    default:
        return "unknown";
    }
}

bool depthAllowed(int colorType, int depth) {
    switch (colorType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
};

// Reads and checks IHDR, which must come first.
Header readHeader(ChunkReader& chunks) {
    chunks.nextChunk();
    if (chunks.type() != "IHDR" || chunks.length() != 13)
        chunks.fail("damaged PNG file (it does not start with a 13-byte IHDR chunk)");
    std::array<std::uint8_t, 13> data{};
    chunks.readData(data);
    chunks.endChunk();
    const Header header{bigEndian32(data.data()), bigEndian32(data.data() + 4), data[8]};
    const int colorType = data[9];
    if (header.width == 0 || header.height == 0 || header.width > maxDimension ||
        header.height > maxDimension)
        chunks.fail("damaged PNG file (a size of " + std::to_string(header.width) + " x " +
                    std::to_string(header.height) + ")");
    if (!depthAllowed(colorType, header.depth))
        chunks.fail("damaged PNG file (colour type " + std::to_string(colorType) +
                    " with bit depth " + std::to_string(header.depth) + ")");
    if (data[10] != 0 || data[11] != 0 || data[12] > 1)
        chunks.fail("damaged PNG file (compression, filter or interlace method unknown)");
    if (colorType != 0)
        chunks.fail("expected a greyscale PNG without alpha (1, 2, 4, 8 or 16 bits), found colour "
                    "type " +
                    std::to_string(colorType) + " (" + colorTypeName(colorType) +
                    ") with bit depth " + std::to_string(header.depth));
    if (data[12] == 1)
        chunks.fail("interlaced PNG maps are not supported; save the map without interlacing");
    return header;
}

// The zlib stream spread over the IDAT chunks. Its 2-byte header and 4-byte Adler-32 are read
// here and the deflate data between them inflated raw, so that the checksum is taken with the
// fast code rather than zlib's.
class Inflater {
public:
    // `total`: the inflated bytes that the header's rows take.
    Inflater(ChunkReader& chunks, std::uint64_t total) : chunks_(chunks), total_(total) {
        // Raw deflate; the window is set again once the header has declared it.
        if (inflateInit2(&stream_, -15) != Z_OK)
            throw std::bad_alloc();
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() { inflateEnd(&stream_); }

    // Fills `out` with inflated bytes; the stream must not end before it is full.
    void read(std::span<std::uint8_t> out, std::uint64_t row) {
        stream_.next_out = out.data();
        stream_.avail_out = static_cast<uInt>(out.size());
        while (stream_.avail_out > 0) {
            if (part_ == Part::ended)
                chunks_.fail("the compressed image data ends early, in row " +
                             std::to_string(row + 1));
            if (!feed())
                chunks_.fail("the image data ends early, in row " + std::to_string(row + 1));
            step();
        }
    }

    // After the last row: the stream must end here, with its checksum, and nothing after it.
    // The chunk reader is left on the first chunk after the IDAT chunks.
    void finish() {
        std::array<std::uint8_t, 64> spare{};
        while (part_ != Part::ended) {
            if (!feed())
                chunks_.fail("the compressed image data does not end (its end or its checksum "
                             "is missing)");
            stream_.next_out = spare.data();
            stream_.avail_out = static_cast<uInt>(spare.size());
            step();
            if (stream_.avail_out != spare.size())
                chunks_.fail("more image data than the header's rows");
        }
        if (stream_.avail_in > 0 || feed())
            chunks_.fail("damaged PNG file (data after the end of the compressed image data)");
    }

private:
    enum class Part { header, data, trailer, ended };

    // Makes input available; false when the IDAT chunks are exhausted.
    bool feed() {
        if (stream_.avail_in > 0)
            return true;
        while (!idatDone_) {
            const std::span<const std::uint8_t> piece = chunks_.dataPiece();
            if (!piece.empty()) {
                stream_.next_in = const_cast<Bytef*>(piece.data());
                stream_.avail_in = static_cast<uInt>(piece.size());
                return true;
            }
            chunks_.nextChunk();
            idatDone_ = chunks_.type() != "IDAT";
        }
        return false;
    }

    // Goes on with the part of the stream that the input has reached; input is available.
    void step() {
        switch (part_) {
        case Part::header:
            if (takeWrapperBytes())
                startData();
            return;
        case Part::data:
            inflateStep();
            return;
        case Part::trailer:
            if (takeWrapperBytes())
                checkTrailer();
            return;
        case Part::ended:
            return;
        }
    }

    // Moves input into wrapper_ until it holds `wanted_` bytes; true once it does.
    bool takeWrapperBytes() {
        while (held_ < wanted_ && stream_.avail_in > 0) {
            wrapper_[held_++] = *stream_.next_in++;
            --stream_.avail_in;
        }
        return held_ == wanted_;
    }

    // The header's checks, in the order and words zlib has for them.
    void startData() {
        const unsigned cmf = wrapper_[0];
        const unsigned flg = wrapper_[1];
        if ((cmf << 8 | flg) % 31 != 0)
            failData("incorrect header check");
        if ((cmf & 0x0F) != Z_DEFLATED)
            failData("unknown compression method");
        const int bits = static_cast<int>(cmf >> 4) + 8;
        if (bits > 15)
            failData("invalid window size");
        if ((flg & 0x20) != 0)
            chunks_.fail("damaged compressed image data (it asks for a preset dictionary)");
        if (inflateReset2(&stream_, -bits) != Z_OK)
            throw std::logic_error("Inflater: zlib refused a window of 8 to 15 bits");
        // zlib checks a distance against its window only for what earlier calls gave out; one
        // byte a call makes that every byte, so that no distance reaches past a small declared
        // window. The window of a stream whose data it holds whole is never exceeded, and 32 KiB
        // is deflate's own limit.
        byteByByte_ = bits < 15 && (std::uint64_t{1} << bits) < total_;
        part_ = Part::data;
    }

    void inflateStep() {
        std::uint8_t* const from = stream_.next_out;
        int result = Z_OK;
        if (byteByByte_) {
            const uInt wanted = stream_.avail_out;
            stream_.avail_out = 1;
            result = inflate(&stream_, Z_NO_FLUSH);
            stream_.avail_out = wanted - (1 - stream_.avail_out);
        } else {
            result = inflate(&stream_, Z_NO_FLUSH);
        }
        adler_ = adler32Update(adler_, {from, stream_.next_out});
        switch (result) {
        case Z_OK:
        case Z_BUF_ERROR:
            return;
        case Z_STREAM_END:
            part_ = Part::trailer;
            held_ = 0;
            wanted_ = 4;
            return;
        case Z_MEM_ERROR:
            throw std::bad_alloc();
        default:
            failData(stream_.msg != nullptr ? stream_.msg : "unknown fault");
        }
    }

    void checkTrailer() {
        if (bigEndian32(wrapper_.data()) != adler_)
            chunks_.fail("bad checksum of the compressed image data (the file is damaged)");
        part_ = Part::ended;
    }

    [[noreturn]] void failData(std::string_view fault) const {
        chunks_.fail("damaged compressed image data (" + std::string(fault) + ")");
    }

    ChunkReader& chunks_;
    std::uint64_t total_;
    z_stream stream_{};
    Part part_ = Part::header;
    std::array<std::uint8_t, 4> wrapper_{}; // the header's or the trailer's bytes so far
    std::size_t held_ = 0;
    std::size_t wanted_ = 2;
    std::uint32_t adler_ = 1;
    bool byteByByte_ = false;
    bool idatDone_ = false;
};

// Stored samples to the caller's form: 16 bits native-endian, 1, 2 and 4 bits widened.
void convertRow(std::span<const std::uint8_t> stored, int depth, std::uint32_t width,
                std::uint8_t* out) {
    if (depth == 8) {
        std::copy(stored.begin(), stored.end(), out);
    } else if (depth == 16) {
        for (std::size_t i = 0; i + 1 < stored.size(); i += 2) {
            const auto sample = static_cast<std::uint16_t>(stored[i] << 8 | stored[i + 1]);
            std::memcpy(out + i, &sample, 2);
        }
    } else {
        const unsigned mask = (1u << depth) - 1;
        const unsigned scale = 255 / mask; // exact for 1, 2 and 4 bits
        const int perByte = 8 / depth;
        for (std::uint32_t x = 0; x < width; ++x) {
            const int shift = 8 - depth * (static_cast<int>(x % perByte) + 1);
            out[x] = static_cast<std::uint8_t>(((stored[x / perByte] >> shift) & mask) * scale);
        }
    }
}

} // namespace

// Rows pass three stages: inflating (reading the file), unfiltering, and handing over with
// the samples converted. Each may run on a thread of its own, with a bounded ring of batches of
// rows between them, so that a read takes about as long as its slowest stage.
class GreyPngReader::Impl {
public:
    Impl(std::unique_ptr<ByteSource> source, ReadOptions options) : chunks_(std::move(source)) {
        if (options.threads < 0)
            throw std::invalid_argument("GreyPngReader: a negative number of threads");
        chunks_.readSignature();
        header_ = readHeader(chunks_);
        storedRowBytes_ = (std::uint64_t{header_.width} * header_.depth + 7) / 8;
        const std::uint64_t filtered = storedRowBytes_ + 1;
        // Two filtered rows: the one being read and the one above it.
        if (filtered > maxFilteredRow || 2 * filtered > physicalMemory() / 4)
            chunks_.fail("the map is too wide to read (" + std::to_string(header_.width) +
                         " samples of " + std::to_string(header_.depth) + " bits need " +
                         std::to_string((filtered + (1 << 20) - 1) >> 20) + " MiB a row)");
        rowsPerBatch_ = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(batchBytes / filtered, 1, header_.height));
        int threads =
            std::min(stageCount, options.threads > 0 ? options.threads : parallel::availableCpus());
        // Rows so wide that a ring of them would not fit are read one at a time, as one stage.
        if (slotsWithThreads * rowsPerBatch_ * filtered > physicalMemory() / 8)
            threads = 1;
        const std::size_t slots = threads == 1 ? 1 : slotsWithThreads;
        batches_ = (header_.height + rowsPerBatch_ - 1) / rowsPerBatch_;
        skipToImageData();
        inflater_ = std::make_unique<Inflater>(chunks_, filtered * header_.height);
        ring_ = std::make_unique<StageRing>(slots, stageCount);
        slots_.resize(static_cast<std::size_t>(slots));
        // The first stages go to threads of their own, the last stays with the caller.
        firstCallerStage_ = threads - 1;
        workers_ = std::make_unique<Workers>(*ring_);
        if (firstCallerStage_ > 0)
            workers_->start([this] { runOnThread(0); });
        if (firstCallerStage_ > 1)
            workers_->start([this] { runOnThread(1); });
    }

    int width() const { return static_cast<int>(header_.width); }
    int height() const { return static_cast<int>(header_.height); }
    int bitsPerSample() const { return header_.depth == 16 ? 16 : 8; }
    std::size_t rowBytes() const {
        return static_cast<std::size_t>(header_.width) * static_cast<std::size_t>(bitsPerSample()) /
               8;
    }

    void readRow(std::span<std::uint8_t> out) {
        if (out.size() < rowBytes())
            throw std::length_error("GreyPngReader::readRow: the row buffer is too short");
        if (rowsRead_ == header_.height)
            throw std::logic_error("GreyPngReader::readRow: every row has been read");
        guarded([&] {
            const std::uint64_t batch = rowsRead_ / rowsPerBatch_;
            const std::uint32_t inBatch = rowsRead_ % rowsPerBatch_;
            Batch& slot = slotOf(batch);
            if (inBatch == 0)
                takeBatch(batch);
            if (inBatch >= slot.rows)
                std::rethrow_exception(slot.fault);
            const std::size_t filtered = storedRowBytes_ + 1;
            const auto stored = std::span<const std::uint8_t>(slot.bytes)
                                    .subspan(inBatch * filtered + 1, filtered - 1);
            convertRow(stored, header_.depth, header_.width, out.data());
            ++rowsRead_;
            if (inBatch + 1 == slot.rows && !slot.fault)
                ring_->pass(stageCount - 1); // the slot may be filled again
        });
    }

    void finish() {
        if (rowsRead_ != header_.height)
            throw std::logic_error("GreyPngReader::finish: rows are left to read");
        if (finished_)
            return;
        guarded([&] {
            if (firstCallerStage_ == 0)
                checkEnd();
            else
                ring_->awaitPassed(0, batches_ + 1);
            if (endFault_)
                std::rethrow_exception(endFault_);
            finished_ = true;
            workers_.reset();
            slots_ = {};
            above_ = {};
        });
    }

private:
    static constexpr int stageCount = 3;
    // Filtered bytes a batch takes: enough that handing it from thread to thread costs little,
    // few enough that the batches in flight stay in the caches. At 64 KiB the threads spent so
    // long waking each other that three of them read an 8193 x 8193 16-bit map twice as slowly
    // as one. More slots let the inflating go on while the caller hands a burst of rows to the
    // writer; eight of 256 KiB were faster still, but took the read-ahead past 4 MiB in the
    // sanitizers' build.
    static constexpr std::uint64_t batchBytes = 128 * 1024;
    static constexpr std::uint64_t slotsWithThreads = 6;

    // Filtered rows of the map, inflated and then unfiltered in place: `rows` rows are good;
    // the fault, if any, belongs to the row after them.
    struct Batch {
        std::vector<std::uint8_t> bytes;
        std::uint32_t rows = 0;
        std::exception_ptr fault;
    };

    // Threads that run stages, stopped and joined before the state they use goes.
    class Workers {
    public:
        explicit Workers(StageRing& ring) : ring_(ring) {}
        Workers(const Workers&) = delete;
        Workers& operator=(const Workers&) = delete;
        ~Workers() {
            ring_.stop();
            for (std::thread& thread : threads_)
                thread.join();
        }
        // The stages are a chain that the caller waits for: woken, each takes a CPU soon.
        template <typename Body> void start(Body body) {
            threads_.emplace_back([body = std::move(body)] {
                parallel::askForShortSlices();
                body();
            });
        }

    private:
        StageRing& ring_;
        std::vector<std::thread> threads_;
    };

    Batch& slotOf(std::uint64_t batch) {
        return slots_[static_cast<std::size_t>(batch % slots_.size())];
    }

    std::uint32_t rowsIn(std::uint64_t batch) const {
        const std::uint64_t first = batch * rowsPerBatch_;
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(rowsPerBatch_, header_.height - first));
    }

    // The caller's share of the work on `batch`: the stages that no thread of their own runs,
    // then waiting for it to be ready.
    void takeBatch(std::uint64_t batch) {
        for (int stage = firstCallerStage_; stage < stageCount - 1; ++stage) {
            ring_->awaitTurn(stage, batch);
            runStage(stage, batch);
            ring_->pass(stage);
        }
        ring_->awaitTurn(stageCount - 1, batch);
    }

    void runStage(int stage, std::uint64_t batch) {
        if (stage == 0)
            inflateBatch(batch);
        else
            unfilterBatch(batch);
    }

    // A stage on a thread of its own: every batch in turn, up to the first fault; the first
    // stage then checks the end of the file.
    void runOnThread(int stage) {
        for (std::uint64_t batch = 0; batch < batches_; ++batch) {
            if (!ring_->awaitTurn(stage, batch))
                return;
            runStage(stage, batch);
            const bool faulty = static_cast<bool>(slotOf(batch).fault);
            ring_->pass(stage);
            if (faulty)
                return;
        }
        if (stage == 0) {
            checkEnd();
            ring_->pass(0);
        }
    }

    // The filter types and stored samples of the batch's rows. The first batch's buffer grows as
    // its data arrives, so that a header that claims a huge width costs no more than about twice
    // the data that is really there, or the few batches of the ring.
    void inflateBatch(std::uint64_t batch) {
        Batch& slot = slotOf(batch);
        slot.rows = 0;
        slot.fault = nullptr;
        const std::size_t full = storedRowBytes_ + 1;
        const std::uint64_t firstRow = batch * rowsPerBatch_;
        try {
            // Once the first batch has come whole, a slot takes its batch's bytes at once instead
            // of growing into them, which would leave every step behind it in the heap.
            if (batch > 0)
                slot.bytes.resize(std::max<std::size_t>(slot.bytes.size(), rowsIn(batch) * full));
            for (std::uint32_t r = 0; r < rowsIn(batch); ++r) {
                const std::size_t base = r * full;
                for (std::size_t have = 0; have < full;) {
                    const std::size_t wanted =
                        base + std::min(full, std::max<std::size_t>(2 * have, 1 << 16));
                    if (slot.bytes.size() < wanted)
                        slot.bytes.resize(wanted);
                    const std::size_t end = std::min(slot.bytes.size(), base + full);
                    inflater_->read(std::span(slot.bytes).subspan(base + have, end - base - have),
                                    firstRow + r);
                    have = end - base;
                }
                slot.rows = r + 1;
            }
        } catch (...) {
            slot.fault = std::current_exception();
        }
    }

    // Undoes the filters in place; the row above the batch's first is kept from the last one.
    void unfilterBatch(std::uint64_t batch) {
        Batch& slot = slotOf(batch);
        const std::size_t full = storedRowBytes_ + 1;
        const std::size_t pixelBytes = header_.depth == 16 ? 2 : 1;
        try {
            // The first row's "row above" is all zeros; made once that row's data is there.
            if (above_.size() != full - 1 && slot.rows > 0)
                above_.assign(full - 1, 0);
            for (std::uint32_t r = 0; r < slot.rows; ++r) {
                std::uint8_t* row = slot.bytes.data() + r * full;
                const std::span<const std::uint8_t> above =
                    r == 0 ? std::span<const std::uint8_t>(above_)
                           : std::span<const std::uint8_t>(row - full + 1, full - 1);
                if (!unfilterRow(row[0], {row + 1, full - 1}, above, pixelBytes)) {
                    slot.rows = r;
                    chunks_.fail("damaged PNG file (filter type " + std::to_string(row[0]) +
                                 " in row " + std::to_string(batch * rowsPerBatch_ + r + 1) + ")");
                }
            }
            if (slot.rows > 0)
                std::copy_n(slot.bytes.data() + (slot.rows - 1) * full + 1, full - 1,
                            above_.begin());
        } catch (...) {
            slot.fault = std::current_exception();
        }
    }

    // After the last row: the end of the stream and the chunks after it.
    void checkEnd() {
        try {
            inflater_->finish();
            readToEnd();
        } catch (...) {
            endFault_ = std::current_exception();
        }
    }

    // Runs `step`; after a fault every later call reports the same fault.
    template <typename Step> void guarded(Step step) {
        if (!fault_.empty())
            throw ImageError(fault_);
        try {
            step();
        } catch (const ImageError& e) {
            fault_ = e.what();
            throw;
        } catch (const std::bad_alloc&) {
            fault_ = ImageError(readError(chunks_.name(), "out of memory")).what();
            throw ImageError(fault_);
        }
    }

    // Chunks between IHDR and the first IDAT.
    void skipToImageData() {
        for (;;) {
            chunks_.nextChunk();
            if (chunks_.type() == "IDAT")
                return;
            if (chunks_.type() == "IEND")
                chunks_.fail("damaged PNG file (no image data)");
            checkOtherChunk();
        }
    }

    // Chunks after the image data, up to IEND, which must be empty.
    void readToEnd() {
        for (;;) {
            if (chunks_.type() == "IEND") {
                if (chunks_.length() != 0)
                    chunks_.fail("damaged PNG file (an IEND chunk with data)");
                chunks_.endChunk();
                return;
            }
            if (chunks_.type() == "IDAT")
                chunks_.fail("damaged PNG file (IDAT chunks that are not consecutive)");
            checkOtherChunk();
            chunks_.nextChunk();
        }
    }

    // Ancillary chunks are skipped, their CRC checked when the next chunk is read.
    void checkOtherChunk() const {
        if (chunks_.type() == "IHDR")
            chunks_.fail("damaged PNG file (a second IHDR chunk)");
        if (chunks_.type() == "PLTE")
            chunks_.fail("damaged PNG file (a palette in a greyscale PNG)");
        if (chunks_.isCritical())
            chunks_.fail("damaged PNG file (an unknown critical chunk " +
                         std::string(chunks_.type()) + ")");
    }

    ChunkReader chunks_;
    Header header_;
    std::uint64_t storedRowBytes_ = 0;
    std::uint32_t rowsPerBatch_ = 1;
    std::uint64_t batches_ = 0;
    int firstCallerStage_ = 0;
    std::unique_ptr<Inflater> inflater_;
    std::vector<Batch> slots_;
    std::vector<std::uint8_t> above_; // unfiltered samples of the row above the next batch
    std::exception_ptr endFault_;
    std::unique_ptr<StageRing> ring_;
    std::uint32_t rowsRead_ = 0;
    bool finished_ = false;
    std::string fault_;
    std::unique_ptr<Workers> workers_; // last: its threads end before the state they use goes
};

GreyPngReader::GreyPngReader(const std::string& path, ReadOptions options)
    : impl_(std::make_unique<Impl>(std::make_unique<FileSource>(path), options)) {}

GreyPngReader::GreyPngReader(std::span<const std::uint8_t> bytes, std::string name,
                             ReadOptions options)
    : impl_(std::make_unique<Impl>(std::make_unique<MemorySource>(bytes, std::move(name)),
                                   options)) {}

GreyPngReader::GreyPngReader(GreyPngReader&&) noexcept = default;
GreyPngReader& GreyPngReader::operator=(GreyPngReader&&) noexcept = default;
GreyPngReader::~GreyPngReader() = default;

int GreyPngReader::width() const {
    return impl_->width();
}
int GreyPngReader::height() const {
    return impl_->height();
}
int GreyPngReader::bitsPerSample() const {
    return impl_->bitsPerSample();
}
std::size_t GreyPngReader::rowBytes() const {
    return impl_->rowBytes();
}
void GreyPngReader::readRow(std::span<std::uint8_t> row) {
    impl_->readRow(row);
}
void GreyPngReader::finish() {
    impl_->finish();
}

namespace {

GreyImage readWhole(GreyPngReader& reader, const std::string& name) {
    GreyImage image;
    image.width = reader.width();
    image.height = reader.height();
    image.bitsPerSample = reader.bitsPerSample();
    const std::size_t rowBytes = reader.rowBytes();
    const std::uint64_t total = std::uint64_t{rowBytes} * static_cast<std::uint64_t>(image.height);
    const auto tooLarge = [&] { return tooLargeToHold(name, image.width, image.height); };
    if (total > physicalMemory() / 2 || total > image.samples.max_size())
        throw tooLarge();
    try {
        // Grown as rows arrive, so that a header that lies costs no more than the data present.
        for (int y = 0; y < image.height; ++y) {
            const std::size_t at = image.samples.size();
            if (image.samples.capacity() < at + rowBytes)
                image.samples.reserve(static_cast<std::size_t>(
                    std::min<std::uint64_t>(total, std::max<std::uint64_t>(2 * at, 1 << 16))));
            image.samples.resize(at + rowBytes);
            reader.readRow(std::span(image.samples).subspan(at));
        }
    } catch (const std::bad_alloc&) {
        throw tooLarge();
    }
    reader.finish();
    return image;
}

} // namespace

GreyImage decodeGreyPng(std::span<const std::uint8_t> bytes, const std::string& name,
                        ReadOptions options) {
    GreyPngReader reader(bytes, name, options);
    return readWhole(reader, name);
}

GreyImage readGreyPng(const std::string& path, ReadOptions options) {
    GreyPngReader reader(path, options);
    return readWhole(reader, path);
}

} // namespace raylight::imageio

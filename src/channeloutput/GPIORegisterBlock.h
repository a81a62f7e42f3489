#pragma once

#include <cstddef>
#include <cstdint>

// Where the output-set and output-clear stores of a GPIO register block go while a test watches them.
class GPIOStoreRecorder {
public:
    virtual ~GPIOStoreRecorder() = default;
    virtual void set(uint32_t bits) = 0;
    virtual void clear(uint32_t bits) = 0;
};

// The BCM283x GPIO registers of bank 0 (GPIO 0 to 31), mapped from "/dev/gpiomem". Pins are driven by storing
// masks in the output-set and output-clear words: plain stores on a board, so a bus write costs only those.
class GPIORegisterBlock {
public:
    GPIORegisterBlock() = default;
    ~GPIORegisterBlock();
    GPIORegisterBlock(const GPIORegisterBlock&) = delete;
    GPIORegisterBlock& operator=(const GPIORegisterBlock&) = delete;

    // Maps the block; logs and answers false when the device cannot be opened or mapped.
    bool Map();
    bool mapped() const { return words != nullptr; }
    // Function select "output" for one pin: its three function bits cleared, then the output code set.
    void MakeOutput(int gpio);

    struct PlainStores {
        volatile uint32_t* setWord;
        volatile uint32_t* clearWord;
        void Set(uint32_t bits) const { *setWord = bits; }
        void Clear(uint32_t bits) const { *clearWord = bits; }
    };
    struct RecordedStores {
        GPIOStoreRecorder* recorder;
        void Set(uint32_t bits) const { recorder->set(bits); }
        void Clear(uint32_t bits) const { recorder->clear(bits); }
    };

    // Runs f with the stores of the mapped block, or with the recorder's while one is set; chosen once per call so
    // that the stores inside f stay plain.
    template <class F> void WithStores(F&& f) {
        if (GPIOStoreRecorder* r = recorder())
            f(RecordedStores{r});
        else
            f(PlainStores{words + SET0_WORD, words + CLEAR0_WORD});
    }

    // Blocks store to the recorder from now on; null returns them to the registers. The caller keeps ownership.
    static void SetRecorder(GPIOStoreRecorder* recorder);

    static constexpr size_t SET0_WORD = 0x1C / 4;
    static constexpr size_t CLEAR0_WORD = 0x28 / 4;

private:
    static GPIOStoreRecorder* recorder();

    volatile uint32_t* words = nullptr;
};

# fish completion for orvinta(1): zones, commands and their short forms, + and - after disco,
# the value ranges of brightness and color, and the names of the bridge's colour chart with
# their values, as the bash completion beside it offers them.

# Prints each of the words that starts with the typed $argv[1] in any case, as typed and the
# rest of the word in the case of the last letter typed, so that a user's case stays.
function __orvinta_words
    set -l typed $argv[1]
    set -l upper (string match -r '[A-Z][^a-zA-Z]*$' -- $typed)
    set -l length (string length -- "$typed")
    for word in $argv[2..-1]
        if test (string sub -l $length -- $word) = (string lower -- "$typed")
            set -l rest (string sub -s (math $length + 1) -- $word)
            test -n "$upper"; and set rest (string upper -- "$rest")
            echo "$typed$rest"
        end
    end
end

function __orvinta_complete
    set -l words (commandline -opc)
    set -l typed (commandline -ct)
    set -l zones all 0 1 2 3 4
    set -l commands on off night n white w disco d brightness b color colour c
    # The first argument is the zone when it is a number (the empty one is 0) or "all", as
    # the tool splits them; a number other than 0 to 4 is no zone, and nothing can follow it.
    set -l position (count $words)
    set -l command_at 1
    if test $position -gt 1
        set -l first (string lower -- "$words[2]")
        set -l number (string match -r '^\s*([+-]?)0*([0-9]*)$' -- "$first")
        if test -z "$first"; or test "$first" = all
            set command_at 2
        else if string match -qr '[0-9]' -- "$first"; and set -q number[1]
            set -l digits $number[3]
            test -z "$digits"; and set digits 0
            if test (string length -- $digits) -gt 1; or test $digits -gt 4
                return
            end
            if test "$number[2]" = -; and test $digits != 0
                return
            end
            set command_at 2
        end
    end

    if test $position -eq 1
        __orvinta_words "$typed" $zones $commands
    else if test $position -eq $command_at
        __orvinta_words "$typed" $commands
    else if test $position -eq (math $command_at + 1)
        set -l command $words[(math $command_at + 1)]
        switch (string lower -- "$command")
            case disco d
                printf '%s\t%s\n' + faster - slower
            case brightness b
                seq 1 19 | string replace -r '$' '\tbrightness 1-19'
            case color colour c
                seq 0 255 | string replace -r '$' '\tcolor 0-255'
                set -l names violet royal-blue baby-blue aqua mint seafoam-green green lime-green yellow yellow-orange orange red pink fuchsia lilac lavender cyan magenta white
                set -l values 0 16 32 48 64 80 96 112 128 144 160 176 192 208 224 240 48 208 WHITE
                for name in (__orvinta_words "$typed" $names)
                    set -l at (contains -i -- (string lower -- $name) $names)
                    printf '%s\t%s\n' $name $values[$at]
                end
        end
    end
end

complete -c orvinta -f -a '(__orvinta_complete)'

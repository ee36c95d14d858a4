// A DNS-over-HTTPS server on HTTP/3 (quic-go's http3 package), used by the
// tests to check the DoH3 client against an HTTP/3 stack other than its own.
// It forwards each POSTed query to a resolver on loopback over UDP, or, with
// no -upstream, answers every A question with 192.0.2.1 itself. -mode makes
// it misbehave on purpose.
package main

import (
	"context"
	"crypto/tls"
	"flag"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"strings"
	"time"

	"github.com/lucas-clemente/quic-go"
	"github.com/lucas-clemente/quic-go/http3"
	"github.com/miekg/dns"
)

const (
	bodyCap       = 65536
	h3NoError     = 0x100
	h3InternalErr = 0x102
)

var (
	upstream = flag.String("upstream", "", "loopback resolver ip:port to forward to (empty: answer locally)")
	mode     = flag.String("mode", "", "misbehaviour: status, reset, goaway, bighead, bigbody, silent, alpn, close, closeafter")
	status   = flag.Int("status", 500, "the status -mode status answers with")
	hsDelay  = flag.Duration("hsdelay", 0, "a pause before each ClientHello is answered (a busy server)")
)

func main() {
	addr := flag.String("addr", "127.0.0.1:443", "loopback address:port to listen on")
	certFile := flag.String("cert", "", "certificate PEM")
	keyFile := flag.String("key", "", "key PEM")
	flag.Parse()

	host, _, err := net.SplitHostPort(*addr)
	if err != nil || !net.ParseIP(host).IsLoopback() {
		fail("refusing a non-loopback address: " + *addr)
	}
	if *upstream != "" {
		if h, _, err := net.SplitHostPort(*upstream); err != nil || !net.ParseIP(h).IsLoopback() {
			fail("refusing a non-loopback upstream: " + *upstream)
		}
	}
	cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
	if err != nil {
		fail(err.Error())
	}
	tlsConf := &tls.Config{Certificates: []tls.Certificate{cert}, MinVersion: tls.VersionTLS13}
	if *hsDelay > 0 {
		tlsConf.GetConfigForClient = func(*tls.ClientHelloInfo) (*tls.Config, error) {
			time.Sleep(*hsDelay)
			return nil, nil
		}
	}
	conf := &quic.Config{MaxIdleTimeout: 60 * time.Second}
	switch *mode {
	case "alpn", "goaway":
		alpn := "doq"
		if *mode == "goaway" {
			alpn = "h3"
		}
		tlsConf.NextProtos = []string{alpn}
		ln, err := quic.ListenAddr(*addr, tlsConf, conf)
		if err != nil {
			fail(err.Error())
		}
		fmt.Println("ready")
		for {
			conn, err := ln.Accept(context.Background())
			if err != nil {
				return
			}
			if *mode == "goaway" {
				go goaway(conn)
			}
		}
	}
	tlsConf.NextProtos = []string{"h3"}
	ln, err := quic.ListenAddrEarly(*addr, tlsConf, conf)
	if err != nil {
		fail(err.Error())
	}
	srv := &http3.Server{Handler: http.HandlerFunc(serve), QuicConfig: conf}
	fmt.Println("ready")
	srv.ServeListener(countingListener{ln})
}

// countingListener says "conn" on stdout for every connection it accepts,
// so that tests can count them.
type countingListener struct{ quic.EarlyListener }

func (l countingListener) Accept(ctx context.Context) (quic.EarlyConnection, error) {
	c, err := l.EarlyListener.Accept(ctx)
	if err == nil {
		fmt.Println("conn")
	}
	return c, err
}

func fail(msg string) {
	fmt.Fprintln(os.Stderr, "doh3_go:", msg)
	os.Exit(1)
}

func serve(w http.ResponseWriter, r *http.Request) {
	if r.Method != http.MethodPost || r.Header.Get("Content-Type") != "application/dns-message" {
		http.Error(w, "want a POST of application/dns-message", http.StatusBadRequest)
		return
	}
	query, err := io.ReadAll(io.LimitReader(r.Body, bodyCap))
	if err != nil {
		return
	}
	switch *mode {
	case "status":
		http.Error(w, "refused on purpose", *status)
		return
	case "reset":
		str := r.Body.(http3.HTTPStreamer).HTTPStream()
		str.CancelRead(h3InternalErr)
		str.CancelWrite(h3InternalErr)
		return
	case "silent":
		<-r.Context().Done()
		return
	case "close":
		conn := w.(http3.Hijacker).StreamCreator().(quic.Connection)
		conn.CloseWithError(h3InternalErr, "closed on purpose")
		return
	}
	reply, err := answer(query)
	if err != nil {
		http.Error(w, err.Error(), http.StatusBadGateway)
		return
	}
	switch *mode {
	case "bighead":
		w.Header().Set("X-Pad", strings.Repeat("a", 20000))
	case "bigbody":
		reply = append(reply, make([]byte, bodyCap+4000-len(reply))...)
	}
	w.Header().Set("Content-Type", "application/dns-message")
	w.WriteHeader(http.StatusOK)
	w.Write(reply)
	if *mode == "closeafter" {
		w.(http.Flusher).Flush()
		conn := w.(http3.Hijacker).StreamCreator().(quic.Connection)
		go func() {
			time.Sleep(20 * time.Millisecond)
			conn.CloseWithError(h3NoError, "")
		}()
	}
}

func answer(query []byte) ([]byte, error) {
	if *upstream != "" {
		c, err := net.Dial("udp", *upstream)
		if err != nil {
			return nil, err
		}
		defer c.Close()
		c.SetDeadline(time.Now().Add(3 * time.Second))
		if _, err := c.Write(query); err != nil {
			return nil, err
		}
		buf := make([]byte, 65535)
		n, err := c.Read(buf)
		if err != nil {
			return nil, err
		}
		return buf[:n], nil
	}
	q := new(dns.Msg)
	if err := q.Unpack(query); err != nil || len(q.Question) == 0 {
		return nil, fmt.Errorf("bad query")
	}
	m := new(dns.Msg)
	m.SetReply(q)
	if q.Question[0].Qtype == dns.TypeA {
		m.Answer = append(m.Answer, &dns.A{
			Hdr: dns.RR_Header{Name: q.Question[0].Name, Rrtype: dns.TypeA, Class: dns.ClassINET, Ttl: 60},
			A:   net.ParseIP("192.0.2.1").To4(),
		})
	}
	return m.Pack()
}

func varint(v uint64) []byte {
	switch {
	case v < 1<<6:
		return []byte{byte(v)}
	case v < 1<<14:
		return []byte{0x40 | byte(v>>8), byte(v)}
	default:
		return []byte{0x80 | byte(v>>24), byte(v >> 16), byte(v >> 8), byte(v)}
	}
}

// goaway speaks just enough HTTP/3 to turn requests away: its control stream
// carries empty SETTINGS, and a GOAWAY naming the first request stream as
// unprocessed once one arrives. The connection stays open.
func goaway(conn quic.Connection) {
	ctl, err := conn.OpenUniStream()
	if err != nil {
		return
	}
	ctl.Write([]byte{0x00, 0x04, 0x00}) // control stream type, SETTINGS of length 0
	for {
		str, err := conn.AcceptStream(context.Background())
		if err != nil {
			return
		}
		id := varint(uint64(str.StreamID()))
		frame := append([]byte{0x07}, varint(uint64(len(id)))...)
		ctl.Write(append(frame, id...))
		go func() {
			time.Sleep(10 * time.Second)
			conn.CloseWithError(h3NoError, "")
		}()
	}
}
